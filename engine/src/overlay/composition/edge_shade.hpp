#pragma once
// The darkened frame edges behind the controls: four 64-pixel gradient strips that the overlay
// element stretches over the edge areas, fading with the controls.

#include <vector>

#include "engine/src/overlay/composition/overlay_rectangles.hpp"
#include "engine/src/overlay/overlay_state.hpp"

namespace tandor::engine::overlay {

struct ShadeCache {
  float width = 0;
  float height = 0;
  float unit = 0;
  std::uint32_t level = 0;
  ShadePreset preset = ShadePreset::Soft;
  std::vector<RectanglePtr> rectangles;
};

// trunc(clamp(64 X, 0, 255)).
std::uint32_t shade_level(float visibility);

// The strip pixel's alpha at distance d (0 at the frame edge, 63 innermost).
std::uint8_t shade_alpha(std::uint32_t d, float peak, std::uint32_t level);

struct ShadeArea {
  float x, y, width, height;
};
// Top, bottom, left and right areas of a W x H frame at u frame pixels per unit.
std::array<ShadeArea, 4> shade_areas(float width, float height, float unit);

// New references to the shade's rectangles (none when off or hidden); updates `shade_cache`.
std::vector<RectanglePtr> edge_shade_rectangles(OverlayState& state, float width, float height, float unit,
                                                float visibility);

}  // namespace tandor::engine::overlay
