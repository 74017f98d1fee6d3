#include "engine/src/overlay/composition/composition_layout.hpp"

#include <algorithm>
#include <cmath>

namespace tandor::engine::overlay {
namespace {

// The controls' designed size: 1.22 screen pixels a unit at 100 % scaling, for a video area of
// at least 360 x 200 units; below that they shrink with it, to 62 % at the most.
constexpr float kPixelsPerUnit = 1.22f;
constexpr float kDesignWidth = 360;
constexpr float kDesignHeight = 200;
constexpr float kSmallestFit = 0.62f;
// Scales below half size would leave the controls unreadable.
constexpr float kSmallestScale = 0.5f;
// Without a window the frame is taken to be seen at 1080 lines; taller frames scale the units up.
constexpr float kReferenceLines = 1080;

Rgba colour(float r, float g, float b, float alpha) { return {r, g, b, std::clamp(alpha, 0.0f, 1.0f)}; }

}  // namespace

FrameSize composed_frame_size(const OverlayState& s) {
  if (s.display_size_valid) return {s.display_width, s.display_height};
  return {s.frame_width, s.frame_height};
}

float pixels_per_unit(float overlay_scale) { return kPixelsPerUnit * std::max(overlay_scale, kSmallestScale); }

float design_fit(float width, float height, float unit_pixels) {
  float fit = std::min(width / unit_pixels / kDesignWidth, height / unit_pixels / kDesignHeight);
  if (std::isnan(fit)) fit = width / unit_pixels / kDesignWidth;
  return std::clamp(fit, kSmallestFit, 1.0f);
}

LayoutUnits composition_units(std::uint32_t fw, std::uint32_t fh, std::uint32_t ww, std::uint32_t wh, float scale) {
  const float s1 = scale > 0 ? scale : 1.0f;
  const float a = pixels_per_unit(s1);
  const auto w = static_cast<float>(fw);
  const auto h = static_cast<float>(fh);
  if (ww != 0 && wh != 0) {
    const float z = std::min(static_cast<float>(ww) / w, static_cast<float>(wh) / h);
    const float e = a * design_fit(w * z, h * z, a);
    return {e / z, e};
  }
  const float e = kPixelsPerUnit * s1;
  return {e * std::max(h / kReferenceLines, 1.0f), e};
}

float hover_amount(const OverlayState& s, ControlKind kind, Clock::MonotonicTime now) {
  return s.hover_tweens[static_cast<std::size_t>(kind)].value_at(now);
}

std::optional<Pixmap> layer_pixmap(float width_units, float height_units, float render) {
  const float w = std::ceil(width_units * render);
  const float h = std::ceil(height_units * render);
  if (!std::isfinite(w) || !std::isfinite(h) || w > static_cast<float>(kMaxPixmapSide) ||
      h > static_cast<float>(kMaxPixmapSide)) {
    return std::nullopt;
  }
  return Pixmap::create(static_cast<std::uint32_t>(std::max(w, 1.0f)), static_cast<std::uint32_t>(std::max(h, 1.0f)));
}

Rgba ink(float alpha) { return colour(1.0f, 0.965f, 0.91f, alpha); }
Rgba accent(float alpha) { return colour(1.0f, 0.55f, 0.32f, alpha); }
Rgba alert(float alpha) { return colour(1.0f, 0.66f, 0.61f, alpha); }
Rgba panel(float alpha) { return colour(0.047f, 0.043f, 0.039f, alpha); }

}  // namespace tandor::engine::overlay
