#include "platform/process/child_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/process/child_groups.hpp"
#include "platform/process/inherited_descriptors.hpp"

extern char** environ;

// posix_spawn cannot set a parent-death signal, so the child is started with fork and execve.
// Everything the child needs is prepared before the fork; between the fork and the exec the child
// makes only async-signal-safe calls, and reports a failure as its errno through a close-on-exec
// pipe, which an exec that succeeds closes unread.

namespace tandor::process {
namespace {

// What the child does between the fork and the exec.
struct ExecPlan {
  char** argv = nullptr;
  char** envp = nullptr;
  int streams[3] = {-1, -1, -1};  // the descriptor that becomes 0, 1 or 2; -1 keeps ours
  int report = -1;                // the write end of the errno pipe
  pid_t parent = 0;
  sigset_t mask{};  // the starting thread's own mask, put back right before the exec
};

[[noreturn]] void fail_in_child(int report, int error) {
  ssize_t written;
  do written = ::write(report, &error, sizeof error);
  while (written < 0 && errno == EINTR);
  ::_exit(127);
}

// Our signal handlers must not run in the child in the moment before the exec drops them.
void default_signal_handlers() {
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current;
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN) continue;
    struct sigaction reset{};
    reset.sa_handler = SIG_DFL;
    ::sigaction(signal, &reset, nullptr);
  }
}

[[noreturn]] void run_child(const ExecPlan& plan) {
  // A group of its own, so that a kill reaches whatever the child starts in turn.
  if (::setpgid(0, 0) != 0) fail_in_child(plan.report, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(plan.report, errno);
  // A parent that ended before the line above has sent no signal, and never will.
  if (::getppid() != plan.parent) fail_in_child(plan.report, ESRCH);
  for (int target = 0; target < 3; ++target) {
    // dup2 clears close-on-exec on the child's copy only.
    if (plan.streams[target] >= 0 && ::dup2(plan.streams[target], target) < 0) fail_in_child(plan.report, errno);
  }
  if (int marked = mark_unhanded_close_on_exec(); marked != 0) fail_in_child(plan.report, marked);
  default_signal_handlers();
  ::sigprocmask(SIG_SETMASK, &plan.mask, nullptr);
  ::execve(plan.argv[0], plan.argv, plan.envp);
  fail_in_child(plan.report, errno);
}

// Descriptors the child moves onto 0, 1 and 2 must not be 0, 1 or 2 themselves (a caller whose
// own standard streams are closed gets those numbers from pipe2), or one dup2 would undo another.
int keep_above_standard(UniqueFd& fd) {
  if (fd.get() > 2) return 0;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return errno;
  fd = UniqueFd(moved);
  return 0;
}

// The child's descriptor for `target`; for a pipe, `ours` gets our end.
int plan_stream(ChildStream stream, int target, UniqueFd& ours, UniqueFd& theirs) {
  if (stream == ChildStream::inherit) return 0;
  if (stream == ChildStream::null_device) {
    theirs = UniqueFd(::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
    if (!theirs) return errno;
    return keep_above_standard(theirs);
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  const bool child_reads = target == 0;
  ours = UniqueFd(child_reads ? ends[1] : ends[0]);
  theirs = UniqueFd(child_reads ? ends[0] : ends[1]);
  return keep_above_standard(theirs);
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The child's errno when it could not exec; 0 once the exec closed the pipe.
int read_exec_report(const UniqueFd& report) {
  int error = 0;
  ssize_t got;
  do got = ::read(report.get(), &error, sizeof error);
  while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// Forks with every signal blocked, so no handler of ours runs in the child before it is reset.
pid_t fork_child(ExecPlan& plan) {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &plan.mask);
  plan.parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) run_child(plan);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &plan.mask, nullptr);
  errno = fork_error;
  return pid;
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
  // Waited for without reaping first: the group is forgotten while the child still holds its id.
  siginfo_t info{};
  int ended;
  do ended = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  while (ended < 0 && errno == EINTR);
  forget_child_group(pid_);
  if (ended < 0) return system_failure(errno);
  auto waited = wait_for_child(pid_);
  if (!waited) return waited;
  reaped_ = true;
  exit_ = *waited;
  return *exit_;
}

SystemResult<ChildProcess> spawn_child(const ChildCommand& command) {
  if (command.argv.empty()) return system_failure(EINVAL);
  ExecPlan plan;
  UniqueFd ours[3];
  UniqueFd theirs[3];
  const ChildStream streams[3] = {command.input, command.output, command.error};
  for (int fd = 0; fd < 3; ++fd) {
    if (int planned = plan_stream(streams[fd], fd, ours[fd], theirs[fd]); planned != 0) return system_failure(planned);
    plan.streams[fd] = theirs[fd].get();
  }
  int report_ends[2];
  if (::pipe2(report_ends, O_CLOEXEC) != 0) return system_failure(errno);
  UniqueFd report_read(report_ends[0]);
  UniqueFd report_write(report_ends[1]);
  if (int kept = keep_above_standard(report_write); kept != 0) return system_failure(kept);
  plan.report = report_write.get();

  std::vector<std::string> argv = command.argv;
  auto argv_pointers = pointers_to(argv);
  std::vector<std::string> environment = command.environment.value_or(std::vector<std::string>{});
  auto environment_pointers = pointers_to(environment);
  plan.argv = argv_pointers.data();
  plan.envp = command.environment ? environment_pointers.data() : environ;

  const pid_t pid = fork_child(plan);
  if (pid < 0) return system_failure(errno);
  report_write.reset();
  for (auto& end : theirs) end.reset();
  if (int exec_error = read_exec_report(report_read); exec_error != 0) {
    (void)wait_for_child(pid);
    return system_failure(exec_error);
  }
  remember_child_group(pid);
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
