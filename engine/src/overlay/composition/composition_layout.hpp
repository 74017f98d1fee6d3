#pragma once
// The scales one composition is drawn at, and the layers it is built from.

#include <cstdint>
#include <optional>

#include "common/clock.hpp"
#include "engine/src/overlay/overlay_state.hpp"
#include "engine/src/overlay/raster/pixmap.hpp"

namespace tandor::engine::overlay {

struct CompositionLayout {
  Clock::MonotonicTime now{};
  float frame_width = 0;   // W
  float frame_height = 0;  // H
  float unit = 1;          // u: frame pixels per layout unit
  float render = 1;        // e: pixmap pixels per layout unit
  float visibility = 0;    // X
};

// The units of one frame: u and e from the frame, window and overlay scale.
struct LayoutUnits {
  float unit = 1;
  float render = 1;
};
LayoutUnits composition_units(std::uint32_t frame_width, std::uint32_t frame_height, std::uint32_t window_width,
                              std::uint32_t window_height, float overlay_scale);

// A drawn layer placed in the frame, with an optional hit rectangle.
struct Layer {
  Pixmap pixmap;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  std::optional<ControlRect> hit;
};

// A zero-filled pixmap for a layer of w x h units at e pixels per unit.
std::optional<Pixmap> layer_pixmap(float width_units, float height_units, float render);

// The ink, accent, alert and panel colours at an alpha (clamped to 1).
Rgba ink(float alpha);
Rgba accent(float alpha);
Rgba alert(float alpha);
Rgba panel(float alpha);

}  // namespace tandor::engine::overlay
