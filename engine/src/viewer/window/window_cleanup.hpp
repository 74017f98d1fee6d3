#pragma once
// How the window thread's clean-up ended, as the owner learns it when joining. Failures here
// are never returned: the process aborts rather than go on with a live native window.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tandor::engine::viewer {

// The window could not be destroyed: the X error code of the last of three attempts.
struct DestroyFailed {
  int code = 0;
  friend bool operator==(const DestroyFailed&, const DestroyFailed&) = default;
};
// The window thread ended by an unhandled exception.
struct WorkerPanicked {
  friend bool operator==(const WorkerPanicked&, const WorkerPanicked&) = default;
};
using WindowCleanupError = std::variant<DestroyFailed, WorkerPanicked>;
// Empty when the clean-up succeeded.
using WindowCleanupResult = std::optional<WindowCleanupError>;

// The thread ended with this result.
struct Joined {
  WindowCleanupResult result;
  friend bool operator==(const Joined&, const Joined&) = default;
};
// pthread_timedjoin_np failed with this errno.
struct ThreadWaitFailed {
  int code = 0;
  friend bool operator==(const ThreadWaitFailed&, const ThreadWaitFailed&) = default;
};
struct SelfJoin {
  friend bool operator==(const SelfJoin&, const SelfJoin&) = default;
};
struct CompletionDisconnected {
  friend bool operator==(const CompletionDisconnected&, const CompletionDisconnected&) = default;
};
struct Pending {
  friend bool operator==(const Pending&, const Pending&) = default;
};
using WindowJoinState = std::variant<Joined, ThreadWaitFailed, SelfJoin, CompletionDisconnected, Pending>;

// The variant name with its payload in parentheses, e.g. "Joined(DestroyFailed(3))" or "Pending".
std::string debug_text(const WindowJoinState& state);

bool joined_cleanly(const WindowJoinState& state);

// The line printed before aborting.
std::string cleanup_failure_line(std::string_view phase, const WindowJoinState& state);

// Prints that line and aborts the process at once: no destructors run.
[[noreturn]] void abort_on_cleanup_failure(std::string_view phase, const WindowJoinState& state);

}  // namespace tandor::engine::viewer
