/*
 * Turns connection events into stages, keeps the current stage with its timings, and tells
 * diagnostics and the window about each accepted change. An event is mapped to a stage, checked
 * and stored under the state's lock, then reported under the window record's lock after the first
 * is released. Tracking has to be started first, since events that arrive earlier are dropped.
 * Starting, advancing and revealing all do nothing once the window is no longer open.
 */
#include "engine/src/viewer/stage_tracker.hpp"

#include <utility>

#include "common/json/value.hpp"
#include "engine/src/media_diagnostics/writer/events.hpp"

namespace tandor::engine::viewer {

using webrtc::StageEvent;

// Several events share a stage, so only the first of them causes a change: after IceGathering,
// IceChecking asks for the same stage again and is dropped without a record.
ConnectionStage stage_for_event(StageEvent event) {
  switch (event) {
    case StageEvent::WatchStarted: return ConnectionStage::JoiningRoom;
    case StageEvent::StreamInfo:
    case StageEvent::SdpOfferReceived:
    case StageEvent::SdpOfferInstalled:
    case StageEvent::SdpAnswerInstalled:
    case StageEvent::PadAdded:
    case StageEvent::ReceiveBranchReady: return ConnectionStage::ExchangingStreamDetails;
    case StageEvent::IceGathering:
    case StageEvent::IceChecking: return ConnectionStage::FindingDirectRoute;
    case StageEvent::IceConnected: return ConnectionStage::SecuringConnection;
    case StageEvent::PeerConnected: return ConnectionStage::StartingVideoAndAudio;
    case StageEvent::FirstVideoFrame: return ConnectionStage::Connected;
    case StageEvent::SignalingFailed: return ConnectionStage::FailedSignaling;
    case StageEvent::RoomFailed: return ConnectionStage::FailedRoom;
    case StageEvent::NegotiationFailed: return ConnectionStage::FailedNegotiation;
    case StageEvent::NetworkFailed: return ConnectionStage::FailedNetwork;
    case StageEvent::PlaybackFailed: return ConnectionStage::FailedPlayback;
  }
  return ConnectionStage::JoiningRoom;
}

namespace {

// Copied out of the state so that reporting needs no state lock. `elapsed_ms` counts from the
// start, `previous_stage_ms` is the time spent in the stage just left.
struct StageChange {
  ConnectionStage stage;
  StageEvent event;
  std::uint64_t elapsed_ms;
  std::uint64_t previous_stage_ms;
};

// A time point that was never set counts as 0 ms.
std::uint64_t millis_since(const std::optional<Clock::MonotonicTime>& from, Clock::MonotonicTime now) {
  return from ? elapsed_millis(*from, now) : 0;
}

// Failures are sent and waited for, so the window shows the failure before the run tears down.
void notify_connection_stage(ViewerWindowRecord& record, const StageChange& change) {
  emit_media_event("connection-stage", "watch",
                   json::Value::object({
                       {"stage", json::Value::string(std::string(connection_stage_text(change.stage)))},
                       {"event", json::Value::string(std::string(webrtc::stage_event_text(change.event)))},
                       {"elapsed_ms", json::Value::unsigned_integer(change.elapsed_ms)},
                       {"previous_stage_ms", json::Value::unsigned_integer(change.previous_stage_ms)},
                   }));
  // The diagnostics record is written before this lock and even when there is no window. The lock
  // stays held through `deliver`, so the handle and callback just checked are the ones used.
  std::lock_guard lock(record.mutex);
  if (record.window && record.deliver) record.deliver(WindowMessage::StageChanged, is_failed_stage(change.stage));
}

// Progress only goes forward, and repeats are refused because the comparison is strict. It
// compares enumerators, so their declared order in ConnectionStage must follow the order of
// progress. A failure skips that comparison and is taken from whatever stage is current.
bool accepts(ConnectionStage current, ConnectionStage asked) {
  if (is_failed_stage(asked)) return true;
  return asked > current;
}

// The change an event makes, taken under the state's lock; none when the event is dropped.
std::optional<StageChange> apply_event(ConnectionStageState& state, StageEvent event, const Clock& clock) {
  std::lock_guard lock(state.mutex);
  // Once a final stage is reached nothing replaces it, so a later failure cannot overwrite the
  // first.
  if (!state.started || is_final_stage(state.stage)) return std::nullopt;
  ConnectionStage asked = stage_for_event(event);
  if (!accepts(state.stage, asked)) return std::nullopt;
  state.stage = asked;
  // Left alone on failure, so it still tells how far the connection got.
  if (!is_failed_stage(asked)) state.last_progress_stage = asked;
  Clock::MonotonicTime now = clock.monotonic_now();
  // Both times must be taken before `stage_changed_at` is overwritten. Started at 1000 ms, last
  // changed at 1400 and now 2000 gives 1000 elapsed and 600 in the previous stage.
  StageChange change{asked, event, millis_since(state.started_at, now), millis_since(state.stage_changed_at, now)};
  state.stage_changed_at = now;
  return change;
}

// Test and set happen under one lock, so of several concurrent callers one gets true and only that
// one reports the start.
bool start_state(ConnectionStageState& state, const Clock& clock) {
  std::lock_guard lock(state.mutex);
  if (state.started) return false;
  Clock::MonotonicTime now = clock.monotonic_now();
  state.started = true;
  state.stage = ConnectionStage::JoiningRoom;
  state.last_progress_stage = ConnectionStage::JoiningRoom;
  state.started_at = now;
  state.stage_changed_at = now;
  return true;
}

}  // namespace

// Neither pointer is checked for null, and the accessors dereference them, so both records must
// exist.
ConnectionStageTracker::ConnectionStageTracker(std::shared_ptr<ViewerWindowRecord> window_record,
                                               std::shared_ptr<ConnectionStageState> stage_state,
                                               const Clock& clock)
    : window_record_(std::move(window_record)), stage_state_(std::move(stage_state)), clock_(&clock) {}

void ConnectionStageTracker::advance(StageEvent event) { advance_connection_stage(*this, event); }

bool ConnectionStageTracker::window_open() const { return window_record_->open.load(); }

void start_connection_tracker(const ConnectionStageTracker& tracker) {
  if (!tracker.window_open()) return;
  if (!start_state(tracker.stage_state(), tracker.clock())) return;
  notify_connection_stage(tracker.window_record(), {ConnectionStage::JoiningRoom, StageEvent::WatchStarted, 0, 0});
}

void advance_connection_stage(const ConnectionStageTracker& tracker, StageEvent event) {
  if (!tracker.window_open()) return;
  // The state's lock is released here, before the window is woken: the window reads the stage
  // under that lock while the tracker may be waiting on it.
  auto change = apply_event(tracker.stage_state(), event, tracker.clock());
  if (change) notify_connection_stage(tracker.window_record(), *change);
}

// Leaves the stage untouched and writes no diagnostics record; the message goes out with the flag
// that failures set to true left false.
void request_window_reveal(const ConnectionStageTracker& tracker) {
  if (!tracker.window_open()) return;
  ViewerWindowRecord& record = tracker.window_record();
  std::lock_guard lock(record.mutex);
  if (record.window && record.deliver) record.deliver(WindowMessage::Reveal, false);
}

// Returns a copy taken under the lock, empty when there is no window; the record may change as
// soon as the lock is released.
std::optional<std::uint64_t> get_viewer_window_handle(ViewerWindowRecord& record) {
  std::lock_guard lock(record.mutex);
  return record.window;
}

}  // namespace tandor::engine::viewer
