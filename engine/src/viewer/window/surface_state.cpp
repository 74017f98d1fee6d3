/*
 * Works out what the connection surface shows at a given instant. sync_surface_state records stage
 * and host name changes with their times in SurfacePainterState, and the other functions derive
 * the bar, the hover eases and the need for more frames from those records and the caller's time.
 * Nothing is advanced per frame, so skipped or uneven frames don't alter the motion.
 */
#include "engine/src/viewer/window/surface_state.hpp"

#include <algorithm>
#include <cmath>

namespace tandor::engine::viewer {
namespace {

constexpr int kProgressSteps = 6;
// A time constant, not a length: after 3 seconds the creep has covered about 63 percent of its
// range.
constexpr double kCreepSeconds = 3.0;
constexpr double kCatchUpSeconds = 0.52;
constexpr std::chrono::milliseconds kFailureSettle{900};

double seconds_since(Clock::MonotonicTime since, Clock::MonotonicTime now) {
  // An instant at or before the start counts as no time passed, so eases never run backwards past
  // their start.
  if (now <= since) return 0.0;
  return std::chrono::duration<double>(now - since).count();
}

float ease_out(float p) { return 1.0f - std::pow(1.0f - p, 5.0f); }

int last_progress_or_zero(std::optional<ConnectionStage> stage) {
  if (!stage) return 0;
  return progress_index(*stage).value_or(0);
}

// Where the bar rests on a stage before any creep.
float resting_value(ConnectionStage stage, std::optional<ConnectionStage> last_progress) {
  if (stage == ConnectionStage::Connected) return 1.0f;
  // Index 2 rests at 2.4 / 6 = 0.4. A failure after index 2 rests at 2.5 / 6, about 0.417, so the
  // bar stays near where progress stopped.
  if (auto index = progress_index(stage)) return (static_cast<float>(*index) + 0.4f) / kProgressSteps;
  return (static_cast<float>(last_progress_or_zero(last_progress)) + 0.5f) / kProgressSteps;
}

// A different progress step, a switch between progress and failure, or a different failure.
bool starts_new_step(ConnectionStage painted, ConnectionStage stage) {
  // Failures have no index, so two different ones compare equal here and need the test below.
  if (progress_index(painted) != progress_index(stage)) return true;
  return is_failed_stage(painted) && is_failed_stage(stage) && painted != stage;
}

float target_at(const SurfacePainterState& state, ConnectionStage stage, double t) {
  if (auto index = progress_index(stage)) {
    if (!state.surface_animations) return (static_cast<float>(*index) + 0.4f) / kProgressSteps;
    // The bar creeps from 0.4 towards 0.85 of its step and so never reaches the next one: index 2
    // stays below 0.475, while index 3 starts at 0.567.
    const double creep = std::clamp(1.0 - std::exp(-t / kCreepSeconds), 0.0, 1.0);
    return static_cast<float>((*index + 0.4 + 0.45 * creep) / kProgressSteps);
  }
  return (static_cast<float>(last_progress_or_zero(state.last_progress)) + 0.5f) / kProgressSteps;
}

}  // namespace

std::optional<ConnectionStage> surface_stage_for(bool started, ConnectionStage stage) {
  if (!started || stage == ConnectionStage::Connected) return std::nullopt;
  return stage;
}

std::optional<int> progress_index(ConnectionStage stage) {
  if (is_failed_stage(stage)) return std::nullopt;
  // Relies on the progress stages being numbered from 0 in order in the enum.
  return static_cast<int>(stage);
}

float EasedValue::value_at(Clock::MonotonicTime now) const {
  if (duration.count() <= 0) return to;
  const auto p = static_cast<float>(std::min(seconds_since(start, now) / std::chrono::duration<double>(duration).count(), 1.0));
  return from + (to - from) * ease_out(p);
}

bool EasedValue::running_at(Clock::MonotonicTime now) const {
  return duration.count() > 0 && now < start + duration;
}

void EasedValue::retarget(float target, Clock::MonotonicTime now, bool animate) {
  if (!animate) {
    from = to = target;
    duration = std::chrono::nanoseconds{0};
    return;
  }
  if (target == to) return;
  // The current value must be taken before the target and start change, so that an ease reversed
  // midway continues without a jump.
  from = value_at(now);
  to = target;
  start = now;
  duration = kSurfaceHoverEase;
}

bool sync_surface_state(SurfacePainterState& state, const SurfaceInputs& inputs, Clock::MonotonicTime now) {
  if (!inputs.stage) return false;
  const ConnectionStage stage = *inputs.stage;
  const bool first = !state.painted;
  const bool animations_changed = state.surface_animations != inputs.animations_enabled;
  state.surface_animations = inputs.animations_enabled;
  bool changed = animations_changed;
  if (first) {
    state.painted = stage;
    state.shown_at = now;
    state.progress_value = resting_value(stage, inputs.last_progress_stage);
    changed = true;
  } else if (starts_new_step(*state.painted, stage)) {
    // The bar continues from where it stands.
    state.progress_value = surface_progress_at(state, now);
    // The old stage, time and last progress were needed by surface_progress_at just above, so they
    // may only be overwritten from here on.
    state.previous = state.painted;
    state.painted = stage;
    state.shown_at = now;
    changed = true;
  }
  state.last_progress = inputs.last_progress_stage;
  if (state.host_name != inputs.host_name) {
    state.host_name = inputs.host_name;
    // A name known from the first paint shows at once, without a transition.
    state.host_name_changed_at = first ? std::nullopt : std::optional(now);
    changed = true;
  }
  return changed;
}

float surface_progress_at(const SurfacePainterState& state, Clock::MonotonicTime now) {
  if (!state.painted) return 0.0f;
  if (*state.painted == ConnectionStage::Connected) return 1.0f;
  const double t = seconds_since(state.shown_at, now);
  const float target = target_at(state, *state.painted, t);
  if (!state.surface_animations) return target;
  const auto q = static_cast<float>(std::min(t / kCatchUpSeconds, 1.0));
  // The target itself moves while the bar catches up. Starting from 0.4 towards index 3, after
  // 0.26 seconds the target is about 0.573 and the bar about 0.568.
  return state.progress_value + (target - state.progress_value) * ease_out(q);
}

bool surface_animating(const SurfacePainterState& state, bool visible, Clock::MonotonicTime now) {
  if (!visible || !state.painted || !state.surface_animations) return false;
  if (state.close_hover.running_at(now) || state.action_hover.running_at(now)) return true;
  if (progress_index(*state.painted)) return true;
  // A failure has no endless motion, so its frames stop 900 ms after it was first shown.
  return now < state.shown_at + kFailureSettle;
}

bool set_surface_hover(SurfacePainterState& state, SurfaceHover hover, Clock::MonotonicTime now) {
  if (state.hovered == hover) return false;
  state.hovered = hover;
  // Both eases are retargeted each time, so moving from one button to the other fades one out
  // while the other fades in.
  state.close_hover.retarget(hover == SurfaceHover::Close ? 1.0f : 0.0f, now, state.surface_animations);
  state.action_hover.retarget(hover == SurfaceHover::Action ? 1.0f : 0.0f, now, state.surface_animations);
  return true;
}

}  // namespace tandor::engine::viewer
