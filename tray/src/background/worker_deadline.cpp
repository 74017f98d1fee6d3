/*
 * Both functions measure a worker on the monotonic clock and end the whole process once its limit
 * is reached. One polls until the thread has finished and then joins it; the other checks once and
 * returns.
 */
#include "tray/src/background/worker_deadline.hpp"

#include <fmt/format.h>
#include <thread>

#include "tray/src/background/client_error.hpp"

namespace tandor::tray {
namespace {

constexpr auto kJoinPoll = std::chrono::milliseconds(5);

[[noreturn]] void abort_past_deadline(std::chrono::seconds limit, std::string_view label) {
  abort_with_client_error(fmt::format("{} worker did not terminate before its deadline", label),
                          Error(fmt::format("timeout after {}s", limit.count())));
}

}  // namespace

void join_worker_with_deadline(WorkerThread thread, std::chrono::seconds limit, std::string_view label,
                               const Clock& clock) {
  const auto deadline = clock.monotonic_now() + limit;
  // The finished test comes first, so a thread that ends exactly at the deadline is still joined.
  while (!thread.finished()) {
    if (clock.monotonic_now() >= deadline) abort_past_deadline(limit, label);
    std::this_thread::sleep_for(kJoinPoll);
  }
  // The body is over by now, so this join waits only for the thread's last steps.
  if (thread.join()) write_client_line(fmt::format("{} worker panicked", label));
}

void check_stop_deadline(std::optional<Clock::MonotonicTime> stop_requested_at, std::chrono::seconds limit,
                         std::string_view label, const Clock& clock) {
  if (!stop_requested_at) return;
  auto elapsed = clock.monotonic_now() - *stop_requested_at;
  // A stop instant ahead of the clock counts as no time passed. With a limit of 5 s, 4.9 s returns
  // and exactly 5 s aborts.
  if (elapsed < Clock::MonotonicTime::duration::zero()) elapsed = Clock::MonotonicTime::duration::zero();
  if (elapsed >= limit) abort_past_deadline(limit, label);
}

}  // namespace tandor::tray
