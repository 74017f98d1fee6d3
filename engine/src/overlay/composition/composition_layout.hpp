#pragma once
// The scales one composition is drawn at, and the layers it is built from.

#include <cstdint>
#include <optional>

#include "common/clock.hpp"
#include "engine/src/overlay/overlay_state.hpp"
#include "engine/src/overlay/raster/pixmap.hpp"

namespace tandor::engine::overlay {

// Layout units between the frame's edges and the controls.
inline constexpr float kEdgeMargin = 18;
// The side of a square button and the height of the bottom row's pills.
inline constexpr float kButtonSide = 40;
// The bottom row's top, up from the frame's bottom edge.
inline constexpr float kBottomRowTop = kEdgeMargin + kButtonSide;

// The frame the controls are laid out on: the size the sink shows when it gave one, else the
// decoded frame's.
struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
FrameSize composed_frame_size(const OverlayState& state);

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

// Screen pixels per layout unit at an overlay scale, while the video has room for the design.
float pixels_per_unit(float overlay_scale);
// How far the controls shrink to fit a video area of width x height screen pixels: 1 while it
// holds the 360 x 200 units they are designed for, down to 0.62 below that.
float design_fit(float width, float height, float pixels_per_unit);

// How far the hover animation of one control has come, 0 to 1.
float hover_amount(const OverlayState& state, ControlKind kind, Clock::MonotonicTime now);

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
