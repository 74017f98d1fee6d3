#include "platform/desktop/xdg_open.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/thread_name.hpp"

extern char** environ;

namespace tandor::platform {

Status start_opener(const std::string& target, const std::string& opener, std::chrono::milliseconds wait) {
  if (target.empty() || target.front() == '-') return fail(fmt::format("{} was given no usable target", opener));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::string program = opener;
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return fail(fmt::format("{} could not be started: {}", opener, std::strerror(spawned)));

  // A pidfd becomes readable when the child exits, without racing pid reuse.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd ready{pidfd, POLLIN, 0};
    int polled;
    do polled = ::poll(&ready, 1, static_cast<int>(wait.count())); while (polled < 0 && errno == EINTR);
    ::close(pidfd);
  }
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == pid) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) return fail(fmt::format("{} exited with status {}", opener, WEXITSTATUS(status)));
    return fail(fmt::format("{} ended by signal {}", opener, WTERMSIG(status)));
  }
  // Still running: most likely the browser or file manager itself. Reap it whenever it ends.
  std::thread([pid] {
    set_current_thread_name("opener-reaper");
    ::waitpid(pid, nullptr, 0);
  }).detach();
  return {};
}

}  // namespace tandor::platform
