#include "tray/src/background/client_error.hpp"

#include <string>
#include <unistd.h>

#include "common/output.hpp"
#include "platform/process/child_groups.hpp"

namespace tandor::tray {

std::recursive_mutex& client_stderr_lock() {
  // Never freed: a thread may write while the process is ending.
  static std::recursive_mutex& lock = *new std::recursive_mutex;
  return lock;
}

void write_client_line(std::string_view text) {
  std::lock_guard lock(client_stderr_lock());
  std::string line = "[client] ";
  line += text;
  output::err_line(line);
}

void abort_with_client_error(std::string_view context, const Error& error) {
  {
    std::lock_guard lock(client_stderr_lock());
    std::string line(context);
    line += ": ";
    line += error.full();
    write_client_line(line);
  }
  // The children's parent-death signal ends each child, not what it started in its group.
  process::kill_child_groups();
  ::_exit(kFatalClientExitCode);
}

}  // namespace tandor::tray
