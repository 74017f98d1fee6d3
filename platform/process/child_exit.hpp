#pragma once
// How a child of this process ended: an exit code, or the signal that ended it, which is never
// success.

#include <string>
#include <sys/types.h>

#include "platform/process/system_result.hpp"

namespace tandor::process {

struct ChildExit {
  bool by_signal = false;
  int code = 0;  // the exit code, or the signal number when `by_signal`

  bool succeeded() const { return !by_signal && code == 0; }
};

// Waits for the child `pid` to end and reaps it.
SystemResult<ChildExit> wait_for_child(pid_t pid);

}  // namespace tandor::process
