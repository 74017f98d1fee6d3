#pragma once
// Joins that never wait without limit: a worker still running when its limit runs out ends the
// client with one "[client] " line, so a stuck worker shows as a labelled exit, never a hang.

#include <chrono>
#include <optional>
#include <string_view>

#include "common/clock.hpp"
#include "tray/src/background/worker_thread.hpp"

namespace tandor::tray {

// Joins `thread`, testing every 5 ms whether it has finished; past `limit` from the call, ends
// the process with "{label} worker did not terminate before its deadline: timeout after {limit}s".
// A body that ended by an exception is reported as "[client] {label} worker panicked".
void join_worker_with_deadline(WorkerThread thread, std::chrono::seconds limit, std::string_view label,
                               const Clock& clock = system_clock());

// For a worker not yet finished: nothing while no stop was requested or less than `limit` has
// passed since; otherwise ends the process as join_worker_with_deadline does.
void check_stop_deadline(std::optional<Clock::MonotonicTime> stop_requested_at, std::chrono::seconds limit,
                         std::string_view label, const Clock& clock = system_clock());

}  // namespace tandor::tray
