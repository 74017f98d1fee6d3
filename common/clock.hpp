#pragma once
// Every rule that reads a clock takes a Clock, so tests can drive time instead of sleeping.

#include <atomic>
#include <chrono>
#include <mutex>

namespace tandor {

class Clock {
 public:
  using MonotonicTime = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual MonotonicTime monotonic_now() const = 0;
  virtual WallTime wall_now() const = 0;
};

// The real clocks.
const Clock& system_clock();

// A clock that moves only when told to.
class ManualClock final : public Clock {
 public:
  ManualClock();
  MonotonicTime monotonic_now() const override;
  WallTime wall_now() const override;
  void advance(std::chrono::nanoseconds by);
  void set_wall(WallTime at);

 private:
  mutable std::mutex mutex_;
  MonotonicTime monotonic_;
  WallTime wall_;
};

// Whole milliseconds since 1970, 0 for earlier times.
std::uint64_t unix_millis(Clock::WallTime at);

// Whole milliseconds from `from` to `to`: 0 when negative, saturating at the largest value.
std::uint64_t elapsed_millis(Clock::MonotonicTime from, Clock::MonotonicTime to);

}  // namespace tandor
