/*
 * Opens a pidfd for a process id and polls it, since it becomes readable when the process ends.
 * The ProcessWatch owns the descriptor and wait_for_exit merely borrows it, so one watch can be
 * waited on repeatedly.
 */
#include "platform/process/process_watch.hpp"

#include <algorithm>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tandor::process {

ProcessWatch::~ProcessWatch() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

SystemResult<std::optional<ProcessWatch>> watch_process(pid_t pid) {
  // pidfd descriptors are close-on-exec from the start.
  long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
  if (pidfd < 0) {
    if (errno == ESRCH) return std::optional<ProcessWatch>();
    return system_failure(errno);
  }
  return std::optional<ProcessWatch>(ProcessWatch(static_cast<int>(pidfd)));
}

SystemResult<WaitOutcome> wait_for_exit(const ProcessWatch& watch, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so that interrupted or repeated polls do not lengthen the whole wait.
  const auto deadline = Clock::now() + timeout;
  pollfd ready{watch.descriptor(), POLLIN, 0};
  while (true) {
    // Rounded up, and asked again while time is left: a wait never ends before its deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // A negative timeout would make poll wait without limit, so time already past becomes 0.
    int polled = ::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return system_failure(errno);
    if (polled == 0 && Clock::now() < deadline) continue;
    if (polled == 0) return WaitOutcome::timed_out;
    if (ready.revents & POLLIN) return WaitOutcome::exited;
    return WaitOutcome::unexpected;
  }
}

}  // namespace tandor::process
