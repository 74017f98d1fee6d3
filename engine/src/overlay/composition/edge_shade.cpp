/*
 * Darkens the frame's four edges with gradient strips that are drawn small and placed over much
 * larger areas. Visibility is first reduced to a whole level, which joins the frame size, unit and
 * preset as the key of the strips kept in the overlay state. While that key holds, a call only
 * hands out the kept rectangles again; otherwise all four strips are redrawn and replace the old
 * set.
 */
#include "engine/src/overlay/composition/edge_shade.hpp"

#include <algorithm>
#include <cmath>

namespace tandor::engine::overlay {
namespace {

struct Peaks {
  float top, bottom, sides;
};

Peaks peaks_of(ShadePreset preset) {
  if (preset == ShadePreset::Deep) return {0.88f, 0.94f, 0.44f};
  return {0.74f, 0.84f, 0.30f};
}

std::optional<Pixmap> strip(bool vertical, bool from_far_end, float peak, std::uint32_t level) {
  std::optional<Pixmap> pixmap = vertical ? Pixmap::create(2, 64) : Pixmap::create(64, 2);
  if (!pixmap) return std::nullopt;
  std::uint8_t* bytes = pixmap->bytes();
  for (std::uint32_t i = 0; i < 64; ++i) {
    // The far-end strips run backwards, so the bottom and right ones are also darkest at the
    // frame's edge.
    const std::uint32_t d = from_far_end ? 63 - i : i;
    const std::uint32_t a = shade_alpha(d, peak, level);
    // The near-black 8, 7, 6 is premultiplied by alpha, with 127 added to round to nearest: alpha
    // 224 gives 7, 6, 5.
    const auto r = static_cast<std::uint8_t>((8 * a + 127) / 255);
    const auto g = static_cast<std::uint8_t>((7 * a + 127) / 255);
    const auto b = static_cast<std::uint8_t>((6 * a + 127) / 255);
    for (std::uint32_t j = 0; j < 2; ++j) {
      const std::uint32_t x = vertical ? j : i;
      const std::uint32_t y = vertical ? i : j;
      std::uint8_t* p = bytes + (y * pixmap->width() + x) * 4;
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = static_cast<std::uint8_t>(a);
    }
  }
  pixmap->changed();
  return pixmap;
}

}  // namespace

std::uint32_t shade_level(float visibility) {
  // Truncation makes a fade move in steps: visibility 1 gives 64, and anything below 1/64 gives 0,
  // which counts as hidden.
  return static_cast<std::uint32_t>(std::trunc(std::clamp(64.0f * visibility, 0.0f, 255.0f)));
}

std::uint8_t shade_alpha(std::uint32_t d, float peak, std::uint32_t level) {
  // t falls from 1 at the edge to 0 at d = 63, so the innermost pixel is fully transparent. With
  // peak 0.88 and level 64, d = 0 gives 224.4, rounded to 224.
  const float t = 1.0f - static_cast<float>(d) / 63.0f;
  const float a = (3 - 2 * t) * t * t * std::sqrt(t) * peak * (static_cast<float>(level) / 64.0f) * 255.0f;
  return static_cast<std::uint8_t>(std::clamp(std::round(a), 0.0f, 255.0f));
}

std::array<ShadeArea, 4> shade_areas(float w, float h, float u) {
  // The 0.38 cap keeps opposite strips from meeting in a small frame: at h = 400 and u = 1.22, 190
  // units would be 231.8 pixels, so 152 is used.
  const float top = std::min(190 * u, 0.38f * h);
  const float bottom = std::min(225 * u, 0.38f * h);
  const float side = std::min(140 * u, 0.38f * w);
  return {ShadeArea{0, 0, w, top}, ShadeArea{0, h - bottom, w, bottom}, ShadeArea{0, 0, side, h},
          ShadeArea{w - side, 0, side, h}};
}

std::vector<RectanglePtr> edge_shade_rectangles(OverlayState& state, float w, float h, float u, float visibility) {
  const std::uint32_t level = shade_level(visibility);
  if (state.vignette == ShadePreset::Off || level == 0) {
    state.shade_cache.reset();
    return {};
  }
  ShadeCache* cache = state.shade_cache.get();
  if (!cache || cache->width != w || cache->height != h || cache->unit != u || cache->level != level ||
      cache->preset != state.vignette) {
    auto fresh = std::make_shared<ShadeCache>(ShadeCache{w, h, u, level, state.vignette, {}});
    const Peaks peaks = peaks_of(state.vignette);
    const std::array<ShadeArea, 4> areas = shade_areas(w, h, u);
    // Same order as shade_areas: top, bottom, left, right. The index tests below rely on it too.
    const float edge_peaks[] = {peaks.top, peaks.bottom, peaks.sides, peaks.sides};
    for (int i = 0; i < 4; ++i) {
      std::optional<Pixmap> pixels = strip(i < 2, i == 1 || i == 3, edge_peaks[i], level);
      if (!pixels) continue;
      const ShadeArea& a = areas[static_cast<std::size_t>(i)];
      if (RectanglePtr r = pixmap_to_overlay_rectangle(std::move(*pixels), a.x, a.y, a.width, a.height)) {
        fresh->rectangles.push_back(std::move(r));
      }
    }
    state.shade_cache = std::move(fresh);
    cache = state.shade_cache.get();
  }
  std::vector<RectanglePtr> out;
  for (const RectanglePtr& r : cache->rectangles) out.push_back(share_mini(r.get()));
  return out;
}

}  // namespace tandor::engine::overlay
