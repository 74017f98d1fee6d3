#include "relay/src/usage/meter.hpp"

#include <algorithm>

namespace tandor::relay::usage {
namespace {

// Callers keep the counts equal to the room table; should one ever disagree, a count stops at
// zero rather than wrapping to a huge value that would poison every later sum.
void lower(std::uint64_t& count, std::uint64_t by) { count -= std::min(count, by); }

}  // namespace

std::uint64_t next_minute_boundary(std::uint64_t t) { return t / kMinuteMs * kMinuteMs + kMinuteMs; }

Meter::Meter(const Clock& clock, std::shared_ptr<UsageSink> sink) : clock_(clock), sink_(std::move(sink)) {
  open_window(now_ms());
}

void Meter::record(const UsageEvent& event) {
  std::lock_guard lock(mutex_);
  advance_to(now_ms());
  apply(event);
  raise_peaks();
}

void Meter::advance() {
  std::lock_guard lock(mutex_);
  advance_to(now_ms());
}

std::uint64_t Meter::now_ms() const { return unix_millis(clock_.wall_now()); }

void Meter::advance_to(std::uint64_t now) {
  // A clock that went back accumulates nothing until it has caught up again.
  if (now < last_update_ms_) return;
  if (now - last_update_ms_ >= kResetGapMs) {
    open_window(now);
    return;
  }
  // The gap is under two minutes, so this closes at most two windows.
  for (;;) {
    const std::uint64_t until = std::min(now, open_.end_ms);
    accumulate(until - last_update_ms_);
    last_update_ms_ = until;
    if (now < open_.end_ms) return;
    close_window();
  }
}

void Meter::close_window() {
  sink_->print_usage_snapshot(open_);
  open_window(open_.end_ms);
}

// A window ends at the first minute boundary after its start: a whole minute, except for the first
// window and one opened after a long gap, which start off the boundary.
void Meter::open_window(std::uint64_t start) {
  open_ = UsageWindow{
      .start_ms = start,
      .end_ms = next_minute_boundary(start),
      .room_ms = 0,
      .viewer_ms = 0,
      .watched_room_ms = 0,
      .streams_started = 0,
      .viewer_joins = 0,
      .peak_rooms = live_rooms_,
      .peak_viewers = live_viewers_,
  };
  last_update_ms_ = start;
}

void Meter::accumulate(std::uint64_t elapsed) {
  open_.room_ms += live_rooms_ * elapsed;
  open_.viewer_ms += live_viewers_ * elapsed;
  open_.watched_room_ms += watched_rooms_ * elapsed;
}

void Meter::apply(const UsageEvent& event) {
  if (std::holds_alternative<StreamStarted>(event)) {
    ++live_rooms_;
    ++open_.streams_started;
  } else if (const auto* joined = std::get_if<ViewerJoined>(&event)) {
    ++live_viewers_;
    if (joined->first_in_room) ++watched_rooms_;
    ++open_.viewer_joins;
  } else if (const auto* left = std::get_if<ViewerLeft>(&event)) {
    lower(live_viewers_, 1);
    if (left->last_in_room) lower(watched_rooms_, 1);
  } else if (const auto* closed = std::get_if<RoomClosed>(&event)) {
    lower(live_rooms_, 1);
    lower(live_viewers_, closed->viewers);
    if (closed->viewers > 0) lower(watched_rooms_, 1);
  }
}

void Meter::raise_peaks() {
  open_.peak_rooms = std::max(open_.peak_rooms, live_rooms_);
  open_.peak_viewers = std::max(open_.peak_viewers, live_viewers_);
}

void record_usage_event(Meter& meter, const UsageEvent& event) { meter.record(event); }

}  // namespace tandor::relay::usage
