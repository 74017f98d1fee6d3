/*
 * Reaps one child with a blocking waitpid, retried on EINTR, and decodes its status.
 */
#include "platform/process/child_exit.hpp"

#include <sys/wait.h>

namespace tandor::process {

SystemResult<ChildExit> wait_for_child(pid_t pid) {
  int status = 0;
  pid_t waited;
  do waited = ::waitpid(pid, &status, 0); while (waited < 0 && errno == EINTR);
  if (waited < 0) return system_failure(errno);
  if (WIFSIGNALED(status)) return ChildExit{.by_signal = true, .code = WTERMSIG(status)};
  // Without WUNTRACED a stopped child isn't reported, so this is an exit.
  return ChildExit{.by_signal = false, .code = WEXITSTATUS(status)};
}

}  // namespace tandor::process
