#include "platform/process/child_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/process/spawn_setup.hpp"

extern char** environ;

namespace tandor::process {
namespace {

// Sets up the child's descriptor `target`; for a pipe, `ours` gets our end.
int plan_stream(SpawnSetup& setup, ChildStream stream, int target, UniqueFd& ours, UniqueFd& theirs) {
  if (stream == ChildStream::inherit) return 0;
  if (stream == ChildStream::null_device) {
    return posix_spawn_file_actions_addopen(setup.actions(), target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY,
                                            0);
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  const bool child_reads = target == 0;
  ours = UniqueFd(child_reads ? ends[1] : ends[0]);
  theirs = UniqueFd(child_reads ? ends[0] : ends[1]);
  // dup2 clears close-on-exec on the child's copy only.
  return posix_spawn_file_actions_adddup2(setup.actions(), theirs.get(), target);
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

bool overridden(std::string_view entry, const std::vector<std::pair<std::string, std::string>>& overrides) {
  for (const auto& [name, value] : overrides) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') return true;
  }
  return false;
}

ChildExit exit_from_info(const siginfo_t& info) {
  bool by_signal = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
  return {.by_signal = by_signal, .code = info.si_status};
}

}  // namespace

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!overridden(*entry, overrides)) entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : input(std::move(other.input)),
      output(std::move(other.output)),
      error(std::move(other.error)),
      pid_(std::exchange(other.pid_, -1)),
      exit_(other.exit_),
      reaped_(other.reaped_) {}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0 || reaped_) return;
  (void)terminate();
  (void)wait();
}

SystemResult<std::optional<ChildExit>> ChildProcess::try_wait() {
  if (exit_) return exit_;
  siginfo_t info{};
  int polled;
  do polled = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  while (polled < 0 && errno == EINTR);
  if (polled < 0) return system_failure(errno);
  if (info.si_pid != pid_) return std::optional<ChildExit>{};
  exit_ = exit_from_info(info);
  return exit_;
}

SystemResult<void> ChildProcess::terminate() {
  // Once reaped, the id may belong to someone else.
  if (reaped_) return system_failure(ESRCH);
  if (::killpg(pid_, SIGKILL) != 0) return system_failure(errno);
  return {};
}

SystemResult<ChildExit> ChildProcess::wait() {
  input.reset();
  if (reaped_) return *exit_;
  auto waited = wait_for_child(pid_);
  if (!waited) return waited;
  reaped_ = true;
  exit_ = *waited;
  return *exit_;
}

SystemResult<ChildProcess> spawn_child(const ChildCommand& command) {
  if (command.argv.empty()) return system_failure(EINVAL);
  SpawnSetup setup;
  UniqueFd ours[3];
  UniqueFd theirs[3];
  const ChildStream streams[3] = {command.input, command.output, command.error};
  for (int fd = 0; fd < 3; ++fd) {
    if (int planned = plan_stream(setup, streams[fd], fd, ours[fd], theirs[fd]); planned != 0) {
      return system_failure(planned);
    }
  }
  // A group of its own, so that a kill reaches whatever the child starts in turn.
  if (int set = posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETPGROUP); set != 0) {
    return system_failure(set);
  }
  posix_spawnattr_setpgroup(setup.attributes(), 0);

  std::vector<std::string> argv = command.argv;
  auto argv_pointers = pointers_to(argv);
  std::vector<std::string> environment = command.environment.value_or(std::vector<std::string>{});
  auto environment_pointers = pointers_to(environment);
  char** envp = command.environment ? environment_pointers.data() : environ;

  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv_pointers[0], setup.actions(), setup.attributes(), argv_pointers.data(), envp);
  if (spawned != 0) return system_failure(spawned);
  ChildProcess child(pid);
  child.input = std::move(ours[0]);
  child.output = std::move(ours[1]);
  child.error = std::move(ours[2]);
  return child;
}

std::string describe_child_exit(const ChildExit& exit) {
  if (!exit.by_signal) return fmt::format("exit code: {}", exit.code);
  const char* name = ::sigabbrev_np(exit.code);
  if (name == nullptr) return fmt::format("signal: {}", exit.code);
  return fmt::format("signal: {} (SIG{})", exit.code, name);
}

}  // namespace tandor::process
