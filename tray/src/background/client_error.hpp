#pragma once
// The client's one way to give up, and the lock its "[client] " lines share.

#include <mutex>
#include <string_view>

#include "common/error.hpp"

namespace tandor::tray {

// Re-entrant, so a thread that already writes under it may end the process from inside.
std::recursive_mutex& client_stderr_lock();

// Writes "[client] " and `text` as one line on standard error under the lock; a failed write is
// ignored.
void write_client_line(std::string_view text);

// The exit code of a fatal client exit.
inline constexpr int kFatalClientExitCode = 7;

// Writes "[client] {context}: {error in full}", kills the process groups of the live children,
// and ends the process at once with kFatalClientExitCode: no destructors, exit handlers or other
// threads' clean-up run.
[[noreturn]] void abort_with_client_error(std::string_view context, const Error& error);

}  // namespace tandor::tray
