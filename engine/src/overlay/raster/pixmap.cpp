/*
 * Keeps a pixel buffer and the Cairo surface that draws straight into it, with the colour helpers
 * used for painting. `create` and `adopt` check the size before the private constructor binds the
 * surface to the buffer, and a move hands over both together. Reads flush the surface first, while
 * direct writes have to be followed by `changed`.
 */
#include "engine/src/overlay/raster/pixmap.hpp"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tandor::engine::overlay {

Rgba sanitised(Rgba c) {
  for (float v : {c.red, c.green, c.blue, c.alpha}) {
    // One bad component discards the whole colour: alpha 1.2 gives transparent, not opaque. NaN
    // needs the finite test because both comparisons are false for it.
    if (!std::isfinite(v) || v < 0.0f || v > 1.0f) return {};
  }
  return c;
}

float quantised_alpha(float alpha) {
  if (!std::isfinite(alpha)) return 0.0f;
  return std::round(255.0f * std::clamp(alpha, 0.0f, 1.0f)) / 255.0f;
}

Rgba from_bytes(std::uint8_t red, std::uint8_t green, std::uint8_t blue, float alpha) {
  return {static_cast<float>(red) / 255.0f, static_cast<float>(green) / 255.0f, static_cast<float>(blue) / 255.0f,
          alpha};
}

std::optional<Pixmap> Pixmap::create(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxPixmapSide || height > kMaxPixmapSide) return std::nullopt;
  // The 64-bit product cannot overflow, since two sides below 2^29 times 4 stay below 2^60; the
  // next line then caps it at 2^34 bytes.
  const std::uint64_t bytes = std::uint64_t{width} * height * 4;
  if (bytes > std::numeric_limits<std::size_t>::max() / 2 || bytes > (std::uint64_t{1} << 34)) return std::nullopt;
  return Pixmap(width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(bytes), 0));
}

std::optional<Pixmap> Pixmap::adopt(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& bgra) {
  if (width == 0 || height == 0 || width > kMaxPixmapSide || height > kMaxPixmapSide) return std::nullopt;
  // The move happens only after this check, so a rejected buffer stays with the caller untouched.
  if (bgra.size() != std::uint64_t{width} * height * 4) return std::nullopt;
  return Pixmap(width, height, std::move(bgra));
}

Pixmap::Pixmap(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {
  // The surface keeps this pointer, so `pixels_` must not be resized while it lives. The side
  // limit keeps the stride within int: 536870911 x 4 = 2147483644.
  surface_ = cairo_image_surface_create_for_data(pixels_.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                 static_cast<int>(height), static_cast<int>(width * 4));
}

// A moved vector keeps its heap block, so the surface still points at valid pixels; clearing the
// source's pointer stops a second destroy.
Pixmap::Pixmap(Pixmap&& other) noexcept
    : width_(other.width_), height_(other.height_), pixels_(std::move(other.pixels_)), surface_(other.surface_) {
  other.surface_ = nullptr;
  other.width_ = other.height_ = 0;
}

Pixmap& Pixmap::operator=(Pixmap&& other) noexcept {
  if (this != &other) {
    // The old surface must go before the buffer it points into is replaced.
    release();
    width_ = other.width_;
    height_ = other.height_;
    pixels_ = std::move(other.pixels_);
    surface_ = other.surface_;
    other.surface_ = nullptr;
    other.width_ = other.height_ = 0;
  }
  return *this;
}

Pixmap::~Pixmap() { release(); }

void Pixmap::release() {
  if (surface_) cairo_surface_destroy(surface_);
  surface_ = nullptr;
}

std::uint8_t* Pixmap::bytes() {
  if (surface_) cairo_surface_flush(surface_);
  return pixels_.data();
}

const std::uint8_t* Pixmap::bytes() const {
  if (surface_) cairo_surface_flush(surface_);
  return pixels_.data();
}

void Pixmap::changed() {
  if (surface_) cairo_surface_mark_dirty(surface_);
}

void Pixmap::fill(Rgba colour) {
  if (!surface_) return;
  const Rgba c = sanitised(colour);
  cairo_t* cr = cairo_create(surface_);
  // SOURCE replaces the old pixels, alpha included, so a transparent colour clears the pixmap.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
  cairo_paint(cr);
  cairo_destroy(cr);
}

std::array<std::uint8_t, 4> Pixmap::rgba_at(std::uint32_t x, std::uint32_t y) const {
  const std::uint8_t* p = bytes() + (static_cast<std::size_t>(y) * width_ + x) * 4;
  return {p[2], p[1], p[0], p[3]};
}

std::vector<std::uint8_t> Pixmap::to_rgba() const {
  std::vector<std::uint8_t> out(bytes(), bytes() + pixels_.size());
  for (std::size_t i = 0; i + 3 < out.size(); i += 4) std::swap(out[i], out[i + 2]);
  return out;
}

std::vector<std::uint8_t> Pixmap::take_bgra() {
  if (surface_) cairo_surface_flush(surface_);
  release();
  width_ = height_ = 0;
  return std::move(pixels_);
}

void draw_pixmap(Pixmap& target, const Pixmap& source, std::int32_t x, std::int32_t y, float opacity) {
  // The negated comparison also turns away a NaN opacity.
  if (!target.surface() || !source.surface() || !(opacity > 0.0f)) return;
  cairo_t* cr = cairo_create(target.surface());
  cairo_set_source_surface(cr, source.surface(), x, y);
  cairo_paint_with_alpha(cr, std::min(opacity, 1.0f));
  cairo_destroy(cr);
}

}  // namespace tandor::engine::overlay
