/*
 * Supplies the real clocks and a hand-driven one whose two times share a mutex, so threads may
 * read it while another moves it, and turns times into whole milliseconds.
 */
#include "common/clock.hpp"

namespace tandor {
namespace {

class SystemClock final : public Clock {
 public:
  MonotonicTime monotonic_now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
};

// Negative spans are cut to 0 before the cast, which would otherwise wrap to a huge unsigned
// number; 1,999,999 ns gives 1.
std::uint64_t whole_millis(std::chrono::nanoseconds span) {
  if (span.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

ManualClock::ManualClock()
    : monotonic_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)),
      wall_(std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50)) {}

Clock::MonotonicTime ManualClock::monotonic_now() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

Clock::WallTime ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

// Both times move under one lock, but a reader asking for each in turn can still see an advance
// fall between its two calls.
void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  monotonic_ += by;
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
}

void ManualClock::set_wall(WallTime at) {
  std::lock_guard lock(mutex_);
  wall_ = at;
}

std::uint64_t unix_millis(Clock::WallTime at) { return whole_millis(at.time_since_epoch()); }

std::uint64_t elapsed_millis(Clock::MonotonicTime from, Clock::MonotonicTime to) {
  // steady_clock nanoseconds cannot exceed 2^63, so the millisecond count always fits.
  return whole_millis(to - from);
}

}  // namespace tandor
