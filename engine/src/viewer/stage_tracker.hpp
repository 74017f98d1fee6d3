#pragma once
// Moves the viewer's connection stage forward. Every change writes a "connection-stage"
// diagnostics record and wakes the window.

#include <cstdint>
#include <memory>
#include <optional>

#include "common/clock.hpp"
#include "engine/src/stages/connection_stage.hpp"
#include "engine/src/viewer/window_record.hpp"
#include "engine/src/webrtc/stage_events.hpp"

namespace tandor::engine::viewer {

// The stage an event asks for.
ConnectionStage stage_for_event(webrtc::StageEvent event);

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
