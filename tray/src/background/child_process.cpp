/*
 * Starts a child with posix_spawn and owns it until it is reaped. spawn_child() plans the three
 * standard streams, puts the child in a process group of its own and hands back a ChildProcess
 * holding our pipe ends. try_wait() and wait() both reap and store the result in exit_, after
 * which terminate() refuses to signal and the destructor no longer kills. UniqueFd closes the pipe
 * ends, also when a spawn fails halfway.
 */
#include "tray/src/background/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tandor::tray {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Moving onto itself would otherwise close the descriptor it is meant to keep.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// Ties the spawn objects to a scope, so that spawn_child() can return early on an error without
// leaking them.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Sets up the child's descriptor `target`; for a pipe, `ours` gets our end.
int plan_stream(SpawnSetup& setup, ChildStream stream, int target, UniqueFd& ours, UniqueFd& theirs) {
  if (stream == ChildStream::inherit) return 0;
  if (stream == ChildStream::null_device) {
    return posix_spawn_file_actions_addopen(setup.actions(), target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY,
                                            0);
  }
  int ends[2];
  // Close-on-exec keeps our end out of the child: a child holding the write end of its own input
  // would never see it close.
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  const bool child_reads = target == 0;
  ours = UniqueFd(child_reads ? ends[1] : ends[0]);
  theirs = UniqueFd(child_reads ? ends[0] : ends[1]);
  // dup2 clears close-on-exec on the child's copy only.
  return posix_spawn_file_actions_adddup2(setup.actions(), theirs.get(), target);
}

// The pointers lead into the strings themselves, so `texts` has to stay alive and unchanged until
// the spawn is done.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

process::ChildExit exit_from_status(int status) {
  if (WIFSIGNALED(status)) return {.by_signal = true, .code = WTERMSIG(status)};
  return {.by_signal = false, .code = WEXITSTATUS(status)};
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : input(std::move(other.input)),
      output(std::move(other.output)),
      error(std::move(other.error)),
      pid_(other.pid_),
      exit_(other.exit_) {
  // The moved-from object must not kill or reap the child that now belongs to the new one.
  other.pid_ = -1;
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0 || exit_) return;
  (void)terminate();
  (void)wait();
}

process::SystemResult<std::optional<process::ChildExit>> ChildProcess::try_wait() {
  // A reaped child cannot be waited for again, so the stored exit answers from then on.
  if (exit_) return exit_;
  int status = 0;
  pid_t waited;
  do waited = ::waitpid(pid_, &status, WNOHANG); while (waited < 0 && errno == EINTR);
  if (waited < 0) return process::system_failure(errno);
  if (waited == 0) return std::optional<process::ChildExit>{};
  exit_ = exit_from_status(status);
  return exit_;
}

process::SystemResult<void> ChildProcess::terminate() {
  // Once reaped, the id may belong to someone else.
  if (exit_) return process::system_failure(ESRCH);
  // The child's pid is also its group id, as spawn_child() sets it up.
  if (::killpg(pid_, SIGKILL) != 0) return process::system_failure(errno);
  return {};
}

process::SystemResult<process::ChildExit> ChildProcess::wait() {
  // A child that reads its input to the end would otherwise wait for us while we wait for it.
  input.reset();
  if (exit_) return *exit_;
  int status = 0;
  pid_t waited;
  do waited = ::waitpid(pid_, &status, 0); while (waited < 0 && errno == EINTR);
  if (waited < 0) return process::system_failure(errno);
  exit_ = exit_from_status(status);
  return *exit_;
}

process::SystemResult<ChildProcess> spawn_child(const ChildCommand& command) {
  if (command.argv.empty()) return process::system_failure(EINVAL);
  SpawnSetup setup;
  UniqueFd ours[3];
  // Closed in this process when the function returns; while we held a write end, a reader of the
  // child's output would never reach EOF.
  UniqueFd theirs[3];
  const ChildStream streams[3] = {command.input, command.output, command.error};
  for (int fd = 0; fd < 3; ++fd) {
    if (int planned = plan_stream(setup, streams[fd], fd, ours[fd], theirs[fd]); planned != 0) {
      return process::system_failure(planned);
    }
  }
  // A group of its own, so that a kill reaches whatever the child starts in turn.
  if (int set = posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETPGROUP); set != 0) {
    return process::system_failure(set);
  }
  posix_spawnattr_setpgroup(setup.attributes(), 0);

  std::vector<std::string> argv = command.argv;
  auto argv_pointers = pointers_to(argv);
  std::vector<std::string> environment = command.environment.value_or(std::vector<std::string>{});
  auto environment_pointers = pointers_to(environment);
  // An empty list gives the child no variables at all; only a missing one passes ours on.
  char** envp = command.environment ? environment_pointers.data() : environ;

  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv_pointers[0], setup.actions(), setup.attributes(), argv_pointers.data(), envp);
  if (spawned != 0) return process::system_failure(spawned);
  ChildProcess child(pid);
  child.input = std::move(ours[0]);
  child.output = std::move(ours[1]);
  child.error = std::move(ours[2]);
  return child;
}

std::string describe_child_exit(const process::ChildExit& exit) {
  if (!exit.by_signal) return fmt::format("exit code: {}", exit.code);
  const char* name = ::sigabbrev_np(exit.code);
  if (name == nullptr) return fmt::format("signal: {}", exit.code);
  return fmt::format("signal: {} (SIG{})", exit.code, name);
}

}  // namespace tandor::tray
