/*
 * Renders the connection surface in software, into opaque four-byte pixels addressed in client
 * coordinates. paint_connection_surface stacks the layers back to front: flat backdrop, cached
 * glow, card and brand, then the close button. Positions and sizes come from one SurfaceGeometry,
 * in multiples of its unit or card scale, so drawing and button boxes agree for a given size and
 * DPI. A buffer may cover just part of the client area, and each step clips to it or subtracts its
 * origin. Between frames only the glow is kept, in a BackdropCache that the caller owns.
 */
#include "engine/src/viewer/window/surface_painting.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/src/overlay/raster/drawing.hpp"
#include "engine/src/overlay/state/overlay_tween.hpp"
#include "engine/src/overlay/surface/connection_surface.hpp"
#include "engine/src/overlay/text/overlay_text.hpp"

namespace tandor::engine::viewer {
namespace {

struct Colour {
  float red = 0;  // 0 to 255
  float green = 0;
  float blue = 0;
};

// Rise and radius are in card units and get multiplied by the card scale, so the glow grows and
// shrinks with the card.
constexpr float kGlowRise = 50;
constexpr float kGlowRadius = 300;
constexpr Colour kAmber{255, 90, 31};
constexpr Colour kRed{239, 68, 68};
constexpr float kAmberStrength = 0.085f;
constexpr float kRedStrength = 0.075f;

float dpi_scale(std::uint32_t dpi) {
  return std::clamp(static_cast<float>(dpi) / static_cast<float>(kBaseDpi), 0.75f, 4.0f);
}

// Clamping comes before the cast because converting an out-of-range double to an 8-bit integer is
// undefined, and dithered or blended values can stray past either end.
std::uint8_t channel(double value) { return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0)); }

// Opacities are applied in 8-bit steps, as the overlay does.
float quantised(float alpha) { return std::round(std::clamp(alpha, 0.0f, 1.0f) * 255.0f) / 255.0f; }

void blend(std::uint8_t* pixel, Colour colour, float alpha) {
  if (alpha <= 0) return;
  constexpr auto r = PixelBuffer::kRed;
  constexpr auto g = PixelBuffer::kGreen;
  constexpr auto b = PixelBuffer::kBlue;
  pixel[r] = channel(pixel[r] + (colour.red - pixel[r]) * alpha);
  pixel[g] = channel(pixel[g] + (colour.green - pixel[g]) * alpha);
  pixel[b] = channel(pixel[b] + (colour.blue - pixel[b]) * alpha);
}

Rect intersect(Rect a, Rect b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  // Rectangles that don't overlap give the zero rectangle at the origin, not one with negative
  // size, so loops over the result run zero times.
  if (r.width() <= 0 || r.height() <= 0) return {};
  return r;
}

// Rounds outwards so that partly covered pixels are included: a span from 10.2 to 19.1 becomes 10
// to 20.
Rect pixels_of(Box box) {
  return {static_cast<std::int32_t>(std::floor(box.left)), static_cast<std::int32_t>(std::floor(box.top)),
          static_cast<std::int32_t>(std::ceil(box.right)), static_cast<std::int32_t>(std::ceil(box.bottom))};
}

// Calls `shade(x, y, pixel)` for every pixel of `buffer` inside `box`, grown by one pixel for
// the anti-aliased edge.
template <class Shade>
void for_pixels(PixelBuffer& buffer, Box box, Shade&& shade) {
  const Rect grown = pixels_of({box.left - 1, box.top - 1, box.right + 1, box.bottom + 1});
  // Clipping to the buffer's own area keeps at() in bounds, since at() does no range check.
  const Rect area = intersect(grown, buffer.area);
  for (std::int32_t y = area.top; y < area.bottom; ++y) {
    for (std::int32_t x = area.left; x < area.right; ++x) {
      // The shader receives the pixel's centre, which is the point the coverage functions measure
      // from.
      shade(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, buffer.at(x, y));
    }
  }
}

// Both areas are in client coordinates, so the same (x, y) names the same screen pixel in each
// even though their origins and row lengths differ. That is why the copy goes row by row through
// at().
void copy_overlap(PixelBuffer& target, const PixelBuffer& source) {
  const Rect both = intersect(target.area, source.area);
  const auto row_bytes = static_cast<std::size_t>(both.width()) * 4;
  for (std::int32_t y = both.top; y < both.bottom; ++y) {
    std::copy_n(source.at(both.left, y), row_bytes, target.at(both.left, y));
  }
}

// Renders the glow again only when size, DPI or failure state differs from the stored key. The
// width of -1 in a fresh cache matches no real client, so the first call renders. The returned
// reference points into the cache and its contents change with the next key.
const PixelBuffer& cached_backdrop(BackdropCache& cache, const SurfaceGeometry& geometry, bool failed) {
  if (cache.width != geometry.width || cache.height != geometry.height || cache.dpi != geometry.dpi ||
      cache.failed != failed) {
    // The fill has to come first: paint_surface_backdrop skips pixels outside the glow's circle,
    // and the corners of the square would otherwise not hold the backdrop colour.
    cache.pixels = PixelBuffer::filled(backdrop_area(geometry), kBackdropRed, kBackdropGreen, kBackdropBlue);
    paint_surface_backdrop(cache.pixels, geometry, failed);
    cache.width = geometry.width;
    cache.height = geometry.height;
    cache.dpi = geometry.dpi;
    cache.failed = failed;
  }
  return cache.pixels;
}

}  // namespace

SurfaceGeometry surface_geometry(std::int32_t width, std::int32_t height, std::uint32_t dpi) {
  const float scale = dpi_scale(dpi);
  const auto w = static_cast<float>(width);
  const auto h = static_cast<float>(height);
  const float e = std::max(scale, 0.5f) * 1.22f;
  SurfaceGeometry g;
  g.width = width;
  g.height = height;
  g.dpi = dpi;
  // Decorations shrink once the client is smaller than 360 by 200 units of e, down to 0.62 of full
  // size. With a scale of 1, e is 1.22: a 1280 by 720 client hits the upper limit and gets 1.22,
  // while 360 by 200 gives 0.82 * 1.22, about 1.
  g.unit = std::clamp(std::min(w / e / 360.0f, h / e / 200.0f), 0.62f, 1.0f) * e;
  g.card = overlay::surface_card_scale(scale, w, h);
  g.centre_x = w / 2.0f;
  g.centre_y = h / 2.0f;
  return g;
}

// A square of 40 units, 18 units in from the top and right edges. Only the left side is clamped,
// so in a very narrow client the box shrinks to the part that is still visible: with a unit of 1
// and a width of 50 it runs from 0 to 32.
Box surface_close_button(const SurfaceGeometry& g) {
  const float u = g.unit;
  const float left = static_cast<float>(g.width) - 58.0f * u;
  return {std::max(left, 0.0f), 18.0f * u, left + 40.0f * u, 58.0f * u};
}

std::optional<Box> surface_action_button(const SurfaceGeometry& g, ConnectionStage stage) {
  if (!is_failed_stage(stage)) return std::nullopt;
  const float c = g.card;
  // The button's lower edge lies 160 card units below the centre, so at the minimum height of 340
  // card units it still ends 10 above the client's bottom edge.
  if (static_cast<float>(g.height) / c < 340.0f) return std::nullopt;
  return Box{g.centre_x - 58.0f * c, g.centre_y + 128.0f * c, g.centre_x + 58.0f * c, g.centre_y + 160.0f * c};
}

// The card region reaches 170 card units below the centre, which takes in the action button ending
// at 160. The brand ring and wordmark take no input from the frame, so a partial repaint can leave
// them out.
Rect surface_invalid_rect(const SurfaceGeometry& g, bool close_hover_running) {
  const float c = g.card;
  const Rect client{0, 0, g.width, g.height};
  Rect area = intersect(pixels_of({g.centre_x - 250.0f * c, g.centre_y - 120.0f * c, g.centre_x + 250.0f * c,
                                   g.centre_y + 170.0f * c}),
                        client);
  if (close_hover_running) {
    // The close button's outline starts 58.5 units from the right edge, so a corner of 60 units
    // holds all of it.
    const auto side = static_cast<std::int32_t>(std::ceil(60.0f * g.unit));
    const Rect corner = intersect({g.width - side, 0, g.width, side}, client);
    if (area.width() <= 0) return corner;
    // An empty corner is the zero rectangle, and merging it would stretch the area to the origin.
    // Otherwise the result is the bounding box of both parts, including the pixels between them.
    if (corner.width() > 0) {
      area = {std::min(area.left, corner.left), std::min(area.top, corner.top), std::max(area.right, corner.right),
              std::max(area.bottom, corner.bottom)};
    }
  }
  return area;
}

PixelBuffer PixelBuffer::filled(Rect area, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  PixelBuffer buffer{area, {}};
  // A negative width or height counts as zero, giving an empty buffer instead of a huge unsigned
  // size.
  const auto count = static_cast<std::size_t>(std::max(area.width(), 0)) * static_cast<std::size_t>(std::max(area.height(), 0));
  std::uint8_t pixel[4]{};
  pixel[PixelBuffer::kRed] = red;
  pixel[PixelBuffer::kGreen] = green;
  pixel[PixelBuffer::kBlue] = blue;
  pixel[3] = 255;
  // The word is only a carrier for the four bytes in memory order, so the result doesn't depend on
  // the machine's byte order.
  std::uint32_t word = 0;
  std::memcpy(&word, pixel, 4);
  buffer.bgra.resize(count * 4);
  for (std::size_t i = 0; i < count; ++i) std::memcpy(buffer.bgra.data() + i * 4, &word, 4);
  return buffer;
}

// For a 1280 by 720 client with a card scale of 1, the glow's centre is (640, 310) and the square
// runs from 340 to 940 across and 10 to 610 down.
Rect backdrop_area(const SurfaceGeometry& g) {
  const float radius = kGlowRadius * g.card;
  const float cy = g.centre_y - kGlowRise * g.card;
  return intersect(pixels_of({g.centre_x - radius, cy - radius, g.centre_x + radius, cy + radius}),
                   {0, 0, g.width, g.height});
}

// Hashes the coordinates with wrapping unsigned arithmetic and maps the low 16 bits to the range.
// The same pixel gets the same offset each time, so the noise doesn't flicker when the glow is
// rendered again.
float backdrop_dither(std::uint32_t x, std::uint32_t y) {
  const std::uint32_t a = y * 3625334849u;
  const std::uint32_t b = x * 2376512323u;
  const std::uint32_t h = (a ^ b ^ ((a ^ b) >> 13)) * 1540483477u;
  return static_cast<float>((h ^ (h >> 15)) & 0xFFFFu) / 65535.0f - 0.5f;
}

void paint_surface_backdrop(PixelBuffer& glow, const SurfaceGeometry& g, bool failed) {
  const Colour colour = failed ? kRed : kAmber;
  const double strength = failed ? kRedStrength : kAmberStrength;
  const double radius = kGlowRadius * g.card;
  const double cx = g.centre_x;
  const double cy = g.centre_y - kGlowRise * g.card;
  for (std::int32_t y = glow.area.top; y < glow.area.bottom; ++y) {
    for (std::int32_t x = glow.area.left; x < glow.area.right; ++x) {
      // m is 1 at the glow's centre and falls linearly to 0 at its radius.
      const double m = 1.0 - std::hypot(x + 0.5 - cx, y + 0.5 - cy) / radius;
      // Pixels past the radius keep the plain fill without dither, so the glow meets the flat
      // backdrop around it without a visible square. It also keeps the square root away from
      // negative values.
      if (m <= 0) continue;
      // The falloff is m to the power 2.5. For amber, red is about 28 at the centre and about 10.7
      // halfway out, before dither.
      const double k = std::sqrt(m) * strength * m * m;
      const double d = backdrop_dither(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      std::uint8_t* pixel = glow.at(x, y);
      // Starts from the backdrop constants and not from the stored pixel, so painting twice gives
      // the same result. One offset serves all three channels, which breaks up the bands of so
      // faint a gradient without adding coloured noise.
      pixel[PixelBuffer::kRed] = channel(kBackdropRed + k * (colour.red - kBackdropRed) + d);
      pixel[PixelBuffer::kGreen] = channel(kBackdropGreen + k * (colour.green - kBackdropGreen) + d);
      pixel[PixelBuffer::kBlue] = channel(kBackdropBlue + k * (colour.blue - kBackdropBlue) + d);
    }
  }
}

// Computes the signed distance from the point to the rounded edge, negative inside, and turns it
// into coverage over a one-pixel ramp: 1 at half a pixel inside, 0.5 on the edge, 0 at half a
// pixel outside. The radius is limited to half the shorter side, so an oversized one gives a pill
// or circle.
float rounded_rect_coverage(float px, float py, Box box, float radius) {
  const float half_w = (box.right - box.left) / 2.0f;
  const float half_h = (box.bottom - box.top) / 2.0f;
  const float r = std::clamp(radius, 0.0f, std::min(half_w, half_h));
  const float qx = std::abs(px - (box.left + half_w)) - (half_w - r);
  const float qy = std::abs(py - (box.top + half_h)) - (half_h - r);
  const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
  const float inside = std::min(std::max(qx, qy), 0.0f);
  return std::clamp(0.5f - (outside + inside - r), 0.0f, 1.0f);
}

float line_coverage(float px, float py, float ax, float ay, float bx, float by, float width) {
  const float dx = bx - ax;
  const float dy = by - ay;
  const float length_squared = dx * dx + dy * dy;
  // t is the nearest point along the segment. Clamping it to the ends gives round caps, and a
  // segment of zero length becomes a dot instead of dividing by zero.
  const float t = length_squared > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / length_squared, 0.0f, 1.0f) : 0.0f;
  const float distance = std::hypot(px - (ax + t * dx), py - (ay + t * dy));
  return std::clamp(width / 2.0f + 0.5f - distance, 0.0f, 1.0f);
}

// Reads the painted stage, so the state should be synced first. All eased values use the same
// instant, while pulse and sweep run on seconds since the window was created and so keep their
// phase when the stage changes.
SurfaceFrame surface_frame_at(const SurfacePainterState& state, double seconds, Clock::MonotonicTime now) {
  SurfaceFrame frame;
  frame.now = now;
  frame.seconds = seconds;
  frame.pulse = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * seconds / 1.6));
  if (state.painted && progress_index(*state.painted) && *state.painted != ConnectionStage::Connected) {
    // The sweep is a sawtooth repeating every 1.8 seconds: 2.7 seconds gives 0.5.
    frame.sweep = static_cast<float>(std::fmod(seconds, 1.8) / 1.8);
  }
  frame.progress = surface_progress_at(state, now);
  frame.close_hover = state.close_hover.value_at(now);
  frame.action_hover = state.action_hover.value_at(now);
  return frame;
}

namespace {

using overlay::OverlayCanvas;
using overlay::Pixmap;

overlay::ConnectionSurfaceState surface_state_of(const SurfacePainterState& state, const SurfaceFrame& frame) {
  overlay::ConnectionSurfaceState out;
  out.host_name = state.host_name;
  out.sweep_on = frame.sweep.has_value();
  out.sweep_phase = frame.sweep.value_or(0);
  out.stage_age = overlay::elapsed_since(state.shown_at, frame.now);
  // A name known from the first paint has no change instant and shows at once.
  out.host_age = state.host_name_changed_at ? overlay::elapsed_since(*state.host_name_changed_at, frame.now)
                                            : std::chrono::nanoseconds(std::chrono::seconds(60));
  out.progress = frame.progress;
  out.pulse = frame.pulse;
  out.close_hover = frame.close_hover;
  out.action_hover = frame.action_hover;
  out.stage = state.painted.value_or(ConnectionStage::JoiningRoom);
  out.last_progress_stage = state.last_progress.value_or(ConnectionStage::JoiningRoom);
  out.previous_stage = state.previous;
  return out;
}

void draw_brand(OverlayCanvas canvas, const SurfaceGeometry& g) {
  const float u = g.unit;
  if (auto ring = overlay::circle_path(30 * u, 38 * u, 7.8f * u)) {
    overlay::draw_glow_ring(canvas, *ring, {30 * u, 38 * u, 7.8f * u}, 2.6f * u, 0.8f * u, overlay::kLiveRingStyle, 0.8f, 1);
  }
  const float px = 11.5f * u;
  // The text goes straight to the pixmap, so the buffer's origin is subtracted here; the ring
  // above gets client coordinates together with the canvas, which carries that origin.
  overlay::draw_text(canvas.pixmap, 50 * u - canvas.origin_x, 38 * u + 0.71f * px / 2 - canvas.origin_y,
                     kSurfaceWordmark, px, overlay::OverlayFontKind::Display, {0.6f, 0.58f, 0.54f, 0.9f}, 0,
                     static_cast<float>(canvas.pixmap.width()) + 1);
}

}  // namespace

void draw_connection_surface_layer(PixelBuffer& buffer, const SurfaceGeometry& g, const SurfaceFrame& frame,
                                   const SurfacePainterState& state) {
  // Opaque pixels read the same premultiplied or not, so the buffer is drawn on as it is.
  std::optional<Pixmap> pixmap = Pixmap::adopt(static_cast<std::uint32_t>(std::max(buffer.area.width(), 0)),
                                               static_cast<std::uint32_t>(std::max(buffer.area.height(), 0)), buffer.bgra);
  if (!pixmap) return;
  const OverlayCanvas canvas{*pixmap, static_cast<float>(buffer.area.left), static_cast<float>(buffer.area.top)};
  if (state.painted) {
    const overlay::ConnectionSurfaceLayout layout{static_cast<float>(g.width), static_cast<float>(g.height), g.card,
                                                  g.unit, g.centre_x, g.centre_y};
    overlay::draw_connection_surface(canvas, layout, surface_state_of(state, frame));
  }
  draw_brand(canvas, g);
  // The pixels must be back in the buffer before the close button is drawn, because that blends
  // directly onto these bytes.
  buffer.bgra = pixmap->take_bgra();
}

void draw_surface_close_button(PixelBuffer& buffer, const SurfaceGeometry& g, float hover) {
  const float u = g.unit;
  const float left = static_cast<float>(g.width) - 58.0f * u;
  const float top = 18.0f * u;
  const Box box{left, top, left + 40.0f * u, top + 40.0f * u};
  const float radius = 12.0f * u;
  const float half_line = 0.5f * u;
  // The outline straddles the button's edge, half a line to each side; its coverage is that of the
  // outer shape minus that of the inner one.
  const Box outer{box.left - half_line, box.top - half_line, box.right + half_line, box.bottom + half_line};
  const Box inner{box.left + half_line, box.top + half_line, box.right - half_line, box.bottom - half_line};
  const float wash = quantised(0.16f * hover);
  const float h = std::clamp(hover, 0.0f, 1.0f);
  // The cross goes from (230, 224, 209) at rest to (255, 168, 156) under full hover.
  const Colour cross{std::clamp(std::round(230 + 25 * h), 0.0f, 255.0f), std::clamp(std::round(224 - 56 * h), 0.0f, 255.0f),
                     std::clamp(std::round(209 - 53 * h), 0.0f, 255.0f)};
  const float cross_alpha = quantised(0.9f + 0.1f * h);
  const float a = 13.0f * u;
  const float b = 27.0f * u;
  // The blends run back to front: dark fill, red hover wash, outline, cross. Each mixes with what
  // is already in the pixel, so changing their order changes the colours.
  for_pixels(buffer, outer, [&](float px, float py, std::uint8_t* pixel) {
    const float fill = rounded_rect_coverage(px, py, box, radius);
    blend(pixel, {0.078f * 255, 0.078f * 255, 0.086f * 255}, quantised(0.97f) * fill);
    blend(pixel, kRed, wash * fill);
    const float ring = std::clamp(rounded_rect_coverage(px, py, outer, radius + half_line) -
                                      rounded_rect_coverage(px, py, inner, radius - half_line),
                                  0.0f, 1.0f);
    blend(pixel, {0.165f * 255, 0.165f * 255, 0.18f * 255}, quantised(0.92f) * ring);
    const float stroke = std::max(line_coverage(px, py, left + a, top + a, left + b, top + b, 2.0f * u),
                                  line_coverage(px, py, left + b, top + a, left + a, top + b, 2.0f * u));
    blend(pixel, cross, cross_alpha * stroke);
  });
}

PixelBuffer paint_connection_surface(Rect area, const SurfaceGeometry& geometry, const SurfaceFrame& frame,
                                     const SurfacePainterState& state, BackdropCache& cache) {
  PixelBuffer buffer = PixelBuffer::filled(area, kBackdropRed, kBackdropGreen, kBackdropBlue);
  const bool failed = state.painted && is_failed_stage(*state.painted);
  // The cache holds just the glow's square; pixels of the area outside it keep the flat fill,
  // which is the same colour the glow fades into.
  copy_overlap(buffer, cached_backdrop(cache, geometry, failed));
  draw_connection_surface_layer(buffer, geometry, frame, state);
  draw_surface_close_button(buffer, geometry, frame.close_hover);
  return buffer;
}

}  // namespace tandor::engine::viewer
