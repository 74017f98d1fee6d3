/*
 * Deletes the stored session and then confirms it; a failed deletion is returned with nothing
 * printed.
 */
#include "engine/src/main/logout_command.hpp"

#include "common/output.hpp"
#include "common/session/session_file.hpp"

namespace tandor::engine {

Status run_logout_command() {
  if (auto removed = remove_session(); !removed) return removed;
  output::out_line("Signed out.");
  return {};
}

}  // namespace tandor::engine
