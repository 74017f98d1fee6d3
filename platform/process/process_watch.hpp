#pragma once
// Waiting for any process, not only a child, to end: a pidfd names one process for good, so a
// process id reused after the exit cannot be mistaken for the one being waited for.

#include <chrono>
#include <optional>
#include <sys/types.h>

#include "platform/process/system_result.hpp"

namespace tandor::process {

class ProcessWatch {
 public:
  explicit ProcessWatch(int pidfd) : pidfd_(pidfd) {}
  ~ProcessWatch();
  ProcessWatch(ProcessWatch&& other) noexcept : pidfd_(other.pidfd_) { other.pidfd_ = -1; }
  ProcessWatch& operator=(ProcessWatch&&) = delete;
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  int descriptor() const { return pidfd_; }

 private:
  int pidfd_;
};

// A watch on the process `pid`; nothing when no process has that id (ESRCH).
SystemResult<std::optional<ProcessWatch>> watch_process(pid_t pid);

enum class WaitOutcome {
  exited,
  timed_out,
  unexpected,  // the descriptor reported an error condition instead of the exit
};

// Waits at most `timeout` (0: only looks) for the watched process to end. A process that has
// ended but not yet been reaped by its parent counts as ended.
SystemResult<WaitOutcome> wait_for_exit(const ProcessWatch& watch, std::chrono::milliseconds timeout);

}  // namespace tandor::process
