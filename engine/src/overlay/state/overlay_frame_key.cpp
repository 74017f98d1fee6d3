// The frame key: FNV-1a over the inputs of the picture in a fixed order. It is only compared
// within one process; what matters is the quantisation, which decides when a redraw is needed.

#include <bit>
#include <cmath>
#include <limits>

#include "engine/src/overlay/overlay_state.hpp"
#include "engine/src/overlay/surface/stage_texts.hpp"

namespace tandor::engine::overlay {
namespace {

class KeyHasher {
 public:
  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      hash_ ^= p[i];
      hash_ *= 0x100000001b3ull;
    }
  }
  void u8(std::uint8_t v) { bytes(&v, 1); }
  void u32(std::uint32_t v) { bytes(&v, 4); }
  void u64(std::uint64_t v) { bytes(&v, 8); }
  void text(std::string_view s) {
    bytes(s.data(), s.size());
    u8(0xFF);
  }
  void optional_u64(const std::optional<std::uint64_t>& v) {
    u64(v ? 1 : 0);
    if (v) u64(*v);
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

std::uint32_t saturating_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::uint8_t tween_byte(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::round(48.0f * value), 0.0f, 255.0f));
}

}  // namespace

std::uint64_t overlay_frame_key(const OverlayState& s, std::optional<viewer::ConnectionStage> stage, float visibility,
                                Clock::MonotonicTime now) {
  KeyHasher h;
  h.u32(s.frame_width);
  h.u32(s.frame_height);
  h.u32(s.display_size_valid ? s.display_width : s.frame_width);
  h.u32(s.display_size_valid ? s.display_height : s.frame_height);
  h.u32(s.window_width);
  h.u32(s.window_height);
  h.u32(std::bit_cast<std::uint32_t>(s.overlay_scale));
  h.u8(s.animations_enabled);
  h.u8(visibility > 0);
  h.u32(saturating_u32(std::trunc(static_cast<double>(visibility) * 64)));
  h.u32(saturating_u32(std::trunc(std::clamp(s.volume * 100, 0.0, 4294967295.0))));
  h.u8(s.muted);
  h.u8(s.volume_dragging);
  h.u8(s.full_screen);
  h.u8(s.pinned);
  h.u64(s.monitor_profile);
  if (!s.monitor_profile) h.u32(s.cascade);
  h.u64(static_cast<std::uint64_t>(s.vignette));
  h.u64(s.hovered_control ? 1 : 0);
  if (s.hovered_control) h.u8(static_cast<std::uint8_t>(*s.hovered_control));
  h.u8(panel_open_target(s));
  h.u8(s.window_active);
  h.optional_u64(s.viewer_count);
  const float floor = 0.36f + (0.45f - 0.36f) * s.active_tween.value_at(now);
  h.u32(saturating_u32(std::trunc(64.0 * static_cast<double>(visibility * (1 - floor) + floor))));
  for (const OverlayTween& tween : s.hover_tweens) h.u8(tween_byte(tween.value_at(now)));
  for (const OverlayTween* tween : {&s.roster_tween, &s.pill_hover_tween, &s.volume_tween, &s.mute_tween, &s.pin_tween,
                                    &s.full_screen_tween, &s.active_tween}) {
    h.u8(tween_byte(tween->value_at(now)));
  }
  h.optional_u64(s.viewer_count_previous);
  h.optional_u64(s.viewer_count_shown);
  const double p = std::min(std::chrono::duration<double>(elapsed_since(s.viewer_count_changed_at, now)).count() / 0.18, 1.0);
  h.u8(tween_byte(ease_out_quint(static_cast<float>(p))));
  if (!stage) {
    h.u64(0);
    if (s.frame_rate && *s.frame_rate > 0) {
      h.u64(1);
      h.u32(saturating_u32(std::round(*s.frame_rate)));
    } else {
      h.u64(0);
    }
    if (s.incoming_kbps) {
      h.u64(1);
      h.u32(saturating_u32(std::nearbyint(*s.incoming_kbps / 1000.0)));
    } else {
      h.u64(0);
    }
    h.u64(s.host_name ? 1 : 0);
    if (s.host_name) h.text(*s.host_name);
  } else {
    h.u64(1);
    const StageTexts texts = stage_texts(*stage);
    h.text(texts.title);
    h.text(texts.detail);
  }
  return h.value();
}

}  // namespace tandor::engine::overlay
