/*
 * Advances the hand-over fade by one step per draw and picks what to lay on the frame. The fade
 * lives in the overlay state, which goes one way from waiting through fading to retired; once
 * retired, draws take the controls alone.
 */
#include "engine/src/overlay/draw/overlay_frame.hpp"

#include <algorithm>

#include "engine/src/overlay/composition/compose_overlay.hpp"
#include "engine/src/overlay/composition/surface_handover.hpp"

namespace tandor::engine::overlay {
namespace {

using namespace std::chrono_literals;

bool connected(const OverlayState& s) {
  if (!s.stage_record) return false;
  std::lock_guard lock(s.stage_record->mutex);
  return s.stage_record->started && s.stage_record->stage == ConnectionStage::Connected;
}

CompositionPtr plain(OverlayState& s, Clock::MonotonicTime now, GstVideoOverlayComposition* fallback) {
  CompositionPtr c = compose_overlay(s, now);
  return c ? std::move(c) : share_mini(fallback);
}

// The fade position, or nothing once the surface is done with.
std::optional<float> fade_position(OverlayState& s, Clock::MonotonicTime now) {
  if (s.surface_retired || !connected(s)) return std::nullopt;
  if (!s.animations_enabled) {
    s.surface_retired = true;
    return std::nullopt;
  }
  if (!s.fade_started_at) s.fade_started_at = now;
  // `fade_stepped_at` stays unset while waiting, so the wait adds nothing to the progress and the
  // first draw after it still returns 0.
  if (!s.presented->load() && elapsed_since(*s.fade_started_at, now) < 1s) return 0.0f;
  if (s.fade_stepped_at) {
    const float step = static_cast<float>(std::chrono::duration<double>(elapsed_since(*s.fade_stepped_at, now)).count() / 0.42);
    // One twelfth of 0.42 s is 35 ms. A draw 67 ms after the last would earn 0.16 but adds only
    // 0.083, so a gap slows the fade instead of making it jump.
    s.fade_progress += std::min({1.0f, step, 1.0f / 12.0f});
  }
  s.fade_stepped_at = now;
  if (s.fade_progress >= 1.0f) {
    s.surface_retired = true;
    s.surface_cache.reset();
    advance_overlay_clock(s, now);
    return std::nullopt;
  }
  return s.fade_progress;
}

}  // namespace

CompositionPtr overlay_frame_composition(OverlayState& s, Clock::MonotonicTime now, GstVideoOverlayComposition* fallback) {
  const std::optional<float> t = fade_position(s, now);
  if (!t) return plain(s, now, fallback);
  CompositionPtr controls = compose_overlay(s, now);
  if (!controls) return share_mini(fallback);
  CompositionPtr layered = compose_surface_handover(s, *t, controls.get());
  // If the surface cannot be laid under them, the controls are shown alone.
  return layered ? std::move(layered) : std::move(controls);
}

}  // namespace tandor::engine::overlay
