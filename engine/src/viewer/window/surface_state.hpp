#pragma once
// What the window's connection surface shows: the stage being painted, the progress bar's
// fraction, the eased hover of its two buttons and whether anything still moves. Pure state
// driven by the caller's clock, so the rules can be checked without a display.

#include <optional>
#include <string>

#include "common/clock.hpp"
#include "engine/src/viewer/stage_tracker.hpp"

namespace tandor::engine::viewer {

// The stage the surface shows: the tracker's stage once tracking started, none before that
// and none once connected (the video's picture shows then).
std::optional<ConnectionStage> surface_stage_for(bool started, ConnectionStage stage);

// 0 for joining-room up to 5 for connected; failures have none.
std::optional<int> progress_index(ConnectionStage stage);

// A float easing towards its target with 1 - (1 - p)^5.
struct EasedValue {
  Clock::MonotonicTime start{};
  std::chrono::nanoseconds duration{0};
  float from = 0;
  float to = 0;

  float value_at(Clock::MonotonicTime now) const;
  bool running_at(Clock::MonotonicTime now) const;
  // Starts from the current value; without animations the value jumps.
  void retarget(float target, Clock::MonotonicTime now, bool animate);
};

enum class SurfaceHover { Nothing, Close, Action };

inline constexpr std::chrono::milliseconds kSurfaceHoverEase{180};

struct SurfacePainterState {
  std::optional<ConnectionStage> painted;
  std::optional<ConnectionStage> previous;
  std::optional<ConnectionStage> last_progress;
  Clock::MonotonicTime shown_at{};
  float progress_value = 0;  // where the bar stood when `painted` was first shown
  std::optional<std::string> host_name;
  std::optional<Clock::MonotonicTime> host_name_changed_at;
  bool surface_animations = false;
  SurfaceHover hovered = SurfaceHover::Nothing;
  EasedValue close_hover;
  EasedValue action_hover;
};

// The shared facts a sync reads, gathered under the overlay and stage locks.
struct SurfaceInputs {
  std::optional<ConnectionStage> stage;
  ConnectionStage last_progress_stage = ConnectionStage::JoiningRoom;
  std::optional<std::string> host_name;
  bool animations_enabled = true;
};

// Follows the shown stage; true when the picture changed. Nothing when no stage is shown.
bool sync_surface_state(SurfacePainterState& state, const SurfaceInputs& inputs, Clock::MonotonicTime now);

// The progress bar's fraction, 0 to 1.
float surface_progress_at(const SurfacePainterState& state, Clock::MonotonicTime now);

// Whether the next 16 ms frame would differ: a hover ease runs, a progress stage pulses, or a
// failure is still settling.
bool surface_animating(const SurfacePainterState& state, bool visible, Clock::MonotonicTime now);

// Records the hovered button and retargets both hover eases; false when nothing changed.
bool set_surface_hover(SurfacePainterState& state, SurfaceHover hover, Clock::MonotonicTime now);

}  // namespace tandor::engine::viewer
