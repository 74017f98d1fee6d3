// The frame key: a digest of the inputs of the picture in a fixed order. It is only compared
// within one process; what matters is the quantisation, which decides when a redraw is needed.

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/digest_feed.hpp"
#include "engine/src/overlay/overlay_state.hpp"
#include "engine/src/overlay/surface/stage_texts.hpp"

namespace tandor::engine::overlay {
namespace {

// The flag goes in first, so an absent value and a present 0 give different input.
void feed_optional(DigestFeed& feed, const std::optional<std::uint64_t>& value) {
  feed.flag(value.has_value());
  if (value) feed.number(*value);
}

// Converting a negative, NaN or too large double to an integer is undefined, so those cases are
// settled first: NaN and negatives give 0, large values the maximum.
std::uint32_t saturating_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// 48 steps per unit: 0.5 gives 24 and 1 gives 48, so smaller movements of a tween leave the key
// alone.
std::uint8_t tween_byte(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::round(48.0f * value), 0.0f, 255.0f));
}

}  // namespace

// Tweens are sampled at the one `now`, so the key describes a single instant and changes as an
// animation crosses a step.
std::uint64_t overlay_frame_key(const OverlayState& s, std::optional<ConnectionStage> stage, float visibility,
                                Clock::MonotonicTime now) {
  DigestFeed h;
  h.number(s.frame_width);
  h.number(s.frame_height);
  // Without a valid display size the frame size stands in, just as if the two were equal.
  h.number(s.display_size_valid ? s.display_width : s.frame_width);
  h.number(s.display_size_valid ? s.display_height : s.frame_height);
  h.number(s.window_width);
  h.number(s.window_height);
  h.real(s.overlay_scale);
  h.number(s.animations_enabled);
  // Fed apart from the 64 steps below, where a visibility of 0.01 truncates to 0 and would look
  // hidden.
  h.number(visibility > 0);
  h.number(saturating_u32(std::trunc(static_cast<double>(visibility) * 64)));
  h.number(saturating_u32(std::trunc(std::clamp(s.volume * 100, 0.0, 4294967295.0))));
  h.number(s.muted);
  h.number(s.volume_dragging);
  h.number(s.full_screen);
  h.number(s.pinned);
  h.number(s.monitor_profile);
  // With the monitor profile on, a change of `cascade` does not alter the key.
  if (!s.monitor_profile) h.number(s.cascade);
  h.number(static_cast<std::uint64_t>(s.vignette));
  h.number(s.hovered_control ? 1 : 0);
  if (s.hovered_control) h.number(static_cast<std::uint8_t>(*s.hovered_control));
  h.number(panel_open_target(s));
  h.number(s.window_active);
  feed_optional(h, s.viewer_count);
  const float floor = 0.36f + (0.45f - 0.36f) * s.active_tween.value_at(now);
  // Visibility fades between the floor and 1: at 0.5 with the active tween at 0, 0.5 x 0.64 + 0.36
  // = 0.68, which truncates to step 43.
  h.number(saturating_u32(std::trunc(64.0 * static_cast<double>(visibility * (1 - floor) + floor))));
  for (const OverlayTween& tween : s.hover_tweens) h.number(tween_byte(tween.value_at(now)));
  for (const OverlayTween* tween : {&s.roster_tween, &s.pill_hover_tween, &s.volume_tween, &s.mute_tween, &s.pin_tween,
                                    &s.full_screen_tween, &s.active_tween}) {
    h.number(tween_byte(tween->value_at(now)));
  }
  feed_optional(h, s.viewer_count_previous);
  feed_optional(h, s.viewer_count_shown);
  // The count change runs for 0.18 s and then holds at 1, so it stops altering the key.
  const double p = std::min(std::chrono::duration<double>(elapsed_since(s.viewer_count_changed_at, now)).count() / 0.18, 1.0);
  h.number(tween_byte(ease_out_quint(static_cast<float>(p))));
  // Rates and host name count only without a stage; with one, its two texts take their place.
  if (!stage) {
    h.number(0);
    if (s.frame_rate && *s.frame_rate > 0) {
      h.number(1);
      h.number(saturating_u32(std::round(*s.frame_rate)));
    } else {
      h.number(0);
    }
    if (s.incoming_kbps) {
      h.number(1);
      // Whole megabits, so small bitrate swings cause no redraw: 2600 and 3400 kbps both give 3.
      h.number(saturating_u32(std::nearbyint(*s.incoming_kbps / 1000.0)));
    } else {
      h.number(0);
    }
    h.number(s.host_name ? 1 : 0);
    if (s.host_name) h.text(*s.host_name);
  } else {
    h.number(1);
    const StageTexts texts = stage_texts(*stage);
    h.text(texts.title);
    h.text(texts.detail);
  }
  return h.value();
}

}  // namespace tandor::engine::overlay
