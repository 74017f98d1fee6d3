#include "platform/desktop/open_url.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/url.hpp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tandor::platform {
namespace {

bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

}  // namespace

bool is_browser_safe_url(const std::string& url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || parsed->encoded_host_address().empty()) return false;
  if (parsed->scheme_id() == boost::urls::scheme::https) return true;
  return parsed->scheme_id() == boost::urls::scheme::http && is_loopback_host(parsed->encoded_host_address());
}

Status open_in_browser(const std::string& url, const std::string& opener, std::chrono::milliseconds wait) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::string program = opener;
  std::string argument = url;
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
  // Still running: most likely the browser itself. Reap it whenever it ends.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace tandor::platform
