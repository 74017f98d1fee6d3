#pragma once
// One-shot timers of the UI thread. The queue only orders and runs them; the window asks its host
// to wake it at the next due time, and tests run them by moving a manual clock.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "common/clock.hpp"

namespace tandor::ui {

class TimerQueue {
 public:
  using Id = std::uint64_t;

  Id schedule(Clock::MonotonicTime due, std::function<void()> fn);
  void cancel(Id id);
  std::optional<Clock::MonotonicTime> next_due() const;
  // The first due time at or after `from`.
  std::optional<Clock::MonotonicTime> next_due_from(Clock::MonotonicTime from) const;
  // Runs every timer due at `now`, earliest first (ties in scheduling order), including timers
  // that those schedule for a time already due. Returns how many ran.
  std::size_t run_due(Clock::MonotonicTime now);

 private:
  std::map<std::pair<Clock::MonotonicTime, Id>, std::function<void()>> timers_;
  Id next_id_ = 1;
};

}  // namespace tandor::ui
