#pragma once
// The viewer's joining progress as one forward-only stage, shared with the viewer window and the
// overlay. Every change writes a "connection-stage" diagnostics record and wakes the window.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/clock.hpp"
#include "engine/src/viewer/window_record.hpp"
#include "engine/src/webrtc/stage_events.hpp"

namespace tandor::engine::viewer {

// Progress stages first, in their order, then the failures.
enum class ConnectionStage {
  JoiningRoom,
  ExchangingStreamDetails,
  FindingDirectRoute,
  SecuringConnection,
  StartingVideoAndAudio,
  Connected,
  FailedSignaling,
  FailedRoom,
  FailedNegotiation,
  FailedNetwork,
  FailedPlayback,
};

std::string_view connection_stage_text(ConnectionStage stage);
bool is_failed_stage(ConnectionStage stage);
// Connected and every failure: nothing moves the tracker on from there.
bool is_final_stage(ConnectionStage stage);
// The stage an event asks for.
ConnectionStage stage_for_event(webrtc::StageEvent event);

// Read by the window and the overlay under `mutex`; only the tracker writes it after creation.
struct ConnectionStageState {
  std::mutex mutex;
  bool started = false;
  ConnectionStage stage = ConnectionStage::JoiningRoom;
  // Stays put on a failure, so a failure screen knows how far the connection got.
  ConnectionStage last_progress_stage = ConnectionStage::JoiningRoom;
  std::optional<Clock::MonotonicTime> started_at;
  std::optional<Clock::MonotonicTime> stage_changed_at;
};

// A cheap handle over the window's shared records, copied into every callback that reports
// progress. Safe from any thread. `clock` must outlive every copy.
class ConnectionStageTracker final : public webrtc::StageEventSink {
 public:
  ConnectionStageTracker(std::shared_ptr<ViewerWindowRecord> window_record,
                         std::shared_ptr<ConnectionStageState> stage_state, const Clock& clock = system_clock());

  void advance(webrtc::StageEvent event) override;
  bool window_open() const override;

  ViewerWindowRecord& window_record() const { return *window_record_; }
  ConnectionStageState& stage_state() const { return *stage_state_; }
  const Clock& clock() const { return *clock_; }

 private:
  std::shared_ptr<ViewerWindowRecord> window_record_;
  std::shared_ptr<ConnectionStageState> stage_state_;
  const Clock* clock_;
};

// Begins tracking at joining-room; a second call does nothing.
void start_connection_tracker(const ConnectionStageTracker& tracker);
void advance_connection_stage(const ConnectionStageTracker& tracker, webrtc::StageEvent event);
// Asks the viewer window to fade in.
void request_window_reveal(const ConnectionStageTracker& tracker);
std::optional<std::uint64_t> get_viewer_window_handle(ViewerWindowRecord& record);

}  // namespace tandor::engine::viewer
