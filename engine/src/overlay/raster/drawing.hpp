#pragma once
// The small drawing operations every overlay layer shares: solid and gradient fills and strokes
// of paths on a canvas with an origin, rounded rectangles, circles and the glowing ring.

#include <cstdint>
#include <span>

#include "engine/src/overlay/raster/overlay_path.hpp"
#include "engine/src/overlay/raster/pixmap.hpp"

namespace tandor::engine::overlay {

// Non-zero winding, source-over, translated by the canvas origin; nothing for alpha 0.
void fill_overlay_path(OverlayCanvas canvas, const OverlayPath& path, Rgba colour);
// Round caps, miter joins with limit 4.
void stroke_overlay_path(OverlayCanvas canvas, const OverlayPath& path, Rgba colour, float width);

// The same on a plain pixmap; the stroke has round caps and joins.
void fill_path_solid(Pixmap& pixmap, const OverlayPath& path, Rgba colour);
void stroke_path_solid(Pixmap& pixmap, const OverlayPath& path, Rgba colour, float width);
void fill_rounded_rect(Pixmap& pixmap, float x, float y, float w, float h, float radius, Rgba colour);
void fill_circle(Pixmap& pixmap, float cx, float cy, float radius, Rgba colour);

struct GradientStop {
  float offset = 0;
  Rgba colour;
};
// Radial gradient fill of a path, padded beyond its last stop.
void fill_radial_gradient(OverlayCanvas canvas, const OverlayPath& path, float cx, float cy, float radius,
                          std::span<const GradientStop> stops);

struct Rgb8 {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

struct GlowRingStyle {
  Rgb8 top;
  float top_factor = 1;
  Rgb8 gradient[3];
  Rgb8 glow;
};

inline constexpr GlowRingStyle kLiveRingStyle{{255, 238, 205}, 0.85f, {{255, 205, 120}, {255, 122, 44}, {232, 62, 18}}, {255, 96, 32}};
inline constexpr GlowRingStyle kFailureRingStyle{{255, 220, 212}, 0.8f, {{255, 138, 120}, {239, 68, 68}, {184, 38, 28}}, {239, 68, 68}};

struct RingCircle {
  float cx = 0;
  float cy = 0;
  float radius = 0;
};

// Four faint widening strokes of glow, the gradient body and a thin top stroke.
void draw_glow_ring(OverlayCanvas canvas, const OverlayPath& path, RingCircle circle, float width, float top_width,
                    const GlowRingStyle& style, float intensity, float opacity);

}  // namespace tandor::engine::overlay
