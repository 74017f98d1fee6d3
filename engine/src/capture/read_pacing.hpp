#pragma once
// When the window source reads its window again. A read follows the window's paint at once
// instead of waiting for a fixed moment, yet the reads keep to the frame rate: each read moves a
// line on by one period and none comes before the line, nor within half a period of the last.
// The line never falls behind the last read, so a window that paints faster than the rate, or
// again after a stall, gains at most one read. A window that stays still is read every two
// periods.
// Times are running times in nanoseconds.

#include <cstdint>
#include <optional>

namespace tandor::engine::capture {

class ReadPacing {
 public:
  struct Window {
    std::uint64_t earliest = 0;  // a paint is read from here on
    std::uint64_t latest = 0;    // read here even when the window has not painted
  };

  explicit ReadPacing(std::uint64_t period) : period_(period) {}
  void set_period(std::uint64_t period) { period_ = period; }
  std::uint64_t period() const { return period_; }

  // The window of the next read; none before the first read, which is at once.
  std::optional<Window> next() const;
  void read_at(std::uint64_t now);

 private:
  std::uint64_t period_;
  std::optional<std::uint64_t> last_read_{};
  std::uint64_t line_ = 0;  // no read before this
};

}  // namespace tandor::engine::capture
