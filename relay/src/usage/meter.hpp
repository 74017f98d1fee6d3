#pragma once
// The relay's usage meter: live room and viewer counts, integrated over wall-clock minutes. Each
// minute that closes goes to the sink as one UsageWindow.

#include <cstdint>
#include <memory>
#include <mutex>
#include <variant>

#include "common/clock.hpp"
#include "relay/src/usage/usage_window.hpp"

namespace tandor::relay::usage {

inline constexpr std::uint64_t kMinuteMs = 60'000;
// An update gap this long (a stalled process, a clock jump) discards the open window unprinted.
inline constexpr std::uint64_t kResetGapMs = 120'000;

// The minute boundary after `t`; a `t` on a boundary gives the following one.
std::uint64_t next_minute_boundary(std::uint64_t t);

struct StreamStarted {};
struct ViewerJoined {
  bool first_in_room = false;  // the room had no viewer before this one
};
struct ViewerLeft {
  bool last_in_room = false;  // the room has no viewer after this one
};
struct RoomClosed {
  std::uint64_t viewers = 0;  // viewers still inside when the room was removed
};
using UsageEvent = std::variant<StreamStarted, ViewerJoined, ViewerLeft, RoomClosed>;

class Meter {
 public:
  // The first window runs from the clock's current time to the next minute boundary.
  Meter(const Clock& clock, std::shared_ptr<UsageSink> sink);

  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  // Closes whatever windows the clock has passed, then applies `event`.
  void record(const UsageEvent& event);
  // Closes whatever windows the clock has passed.
  void advance();

  const Clock& clock() const { return clock_; }

 private:
  std::uint64_t now_ms() const;
  void advance_to(std::uint64_t now);
  void close_window();
  void open_window(std::uint64_t start);
  void accumulate(std::uint64_t elapsed);
  void apply(const UsageEvent& event);
  void raise_peaks();

  const Clock& clock_;
  std::shared_ptr<UsageSink> sink_;

  std::mutex mutex_;
  std::uint64_t live_rooms_ = 0;
  std::uint64_t live_viewers_ = 0;
  std::uint64_t watched_rooms_ = 0;
  std::uint64_t last_update_ms_ = 0;
  UsageWindow open_{};  // the window being accumulated; end_ms is always a minute boundary
};

// Called by the room operations with the room table's lock held (room table first, then meter).
void record_usage_event(Meter& meter, const UsageEvent& event);

}  // namespace tandor::relay::usage
