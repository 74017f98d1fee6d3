#include "engine/src/overlay/composition/composition_layout.hpp"

#include <algorithm>
#include <cmath>

namespace tandor::engine::overlay {
namespace {

Rgba colour(float r, float g, float b, float alpha) { return {r, g, b, std::clamp(alpha, 0.0f, 1.0f)}; }

}  // namespace

LayoutUnits composition_units(std::uint32_t fw, std::uint32_t fh, std::uint32_t ww, std::uint32_t wh, float scale) {
  const float s1 = scale > 0 ? scale : 1.0f;
  const float a = 1.22f * std::max(s1, 0.5f);
  const auto w = static_cast<float>(fw);
  const auto h = static_cast<float>(fh);
  if (ww != 0 && wh != 0) {
    const float z = std::min(static_cast<float>(ww) / w, static_cast<float>(wh) / h);
    const float fit = std::clamp(std::min(w * z / a / 360.0f, h * z / a / 200.0f), 0.62f, 1.0f);
    const float e = a * fit;
    return {e / z, e};
  }
  const float e = 1.22f * s1;
  return {e * std::max(h / 1080.0f, 1.0f), e};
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
