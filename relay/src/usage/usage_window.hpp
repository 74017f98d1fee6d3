#pragma once
// One closed minute of relay usage, and where closed minutes go.

#include <cstdint>

namespace tandor::relay::usage {

// Sums are "count times milliseconds" over the window; peaks and counts are for the window only.
struct UsageWindow {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::uint64_t room_ms = 0;
  std::uint64_t viewer_ms = 0;
  std::uint64_t watched_room_ms = 0;
  std::uint64_t streams_started = 0;
  std::uint64_t viewer_joins = 0;
  std::uint64_t peak_rooms = 0;
  std::uint64_t peak_viewers = 0;

  friend bool operator==(const UsageWindow&, const UsageWindow&) = default;
};

// Receives every closed window, oldest first. It is called with the meter's lock held (and so
// under the room table's lock too), so it must return without waiting for anything.
class UsageSink {
 public:
  virtual ~UsageSink() = default;
  virtual void print_usage_snapshot(const UsageWindow& window) = 0;
};

}  // namespace tandor::relay::usage
