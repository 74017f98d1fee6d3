#pragma once
// The overlay's drawing target: premultiplied pixels kept in Cairo's ARGB32 layout, which on the
// little-endian machines we build for is B, G, R, A in memory. That is the byte order GStreamer's
// overlay rectangles take, so the usual edge needs no conversion; `rgba_at` and `to_rgba` give
// the R, G, B, A order where it is asked for (the window's paint and tests).

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct _cairo_surface;

namespace tandor::engine::overlay {

static_assert(std::endian::native == std::endian::little, "pixmaps assume Cairo's little-endian ARGB32 layout");

inline constexpr std::uint32_t kMaxPixmapSide = 536870911;

// Straight (not premultiplied) components in 0 to 1.
struct Rgba {
  float red = 0;
  float green = 0;
  float blue = 0;
  float alpha = 0;
};

// A colour with a non-finite or out-of-range component becomes fully transparent.
Rgba sanitised(Rgba colour);
// round(255 x clamp(x, 0, 1)) / 255.
float quantised_alpha(float alpha);
Rgba from_bytes(std::uint8_t red, std::uint8_t green, std::uint8_t blue, float alpha);

class Pixmap {
 public:
  // Zero-filled; nothing for a zero side, a side above kMaxPixmapSide or a byte count that overflows.
  static std::optional<Pixmap> create(std::uint32_t width, std::uint32_t height);
  // Draws straight into `bgra` (taken only when it holds width x height pixels); `take_bgra` gives
  // it back, so a caller's buffer is drawn on without a copy.
  static std::optional<Pixmap> adopt(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& bgra);

  Pixmap(Pixmap&&) noexcept;
  Pixmap& operator=(Pixmap&&) noexcept;
  ~Pixmap();

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  _cairo_surface* surface() const { return surface_; }

  // Direct access to the B, G, R, A bytes; call `changed` after writing so Cairo rereads them.
  std::uint8_t* bytes();
  const std::uint8_t* bytes() const;
  void changed();

  void fill(Rgba colour);
  // Premultiplied R, G, B, A of one pixel.
  std::array<std::uint8_t, 4> rgba_at(std::uint32_t x, std::uint32_t y) const;
  std::vector<std::uint8_t> to_rgba() const;
  // Gives up the B, G, R, A bytes; the pixmap is empty afterwards.
  std::vector<std::uint8_t> take_bgra();

 private:
  Pixmap(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels);
  void release();

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> pixels_;
  _cairo_surface* surface_ = nullptr;
};

// A pixmap with the window or frame position of its top-left pixel.
struct OverlayCanvas {
  Pixmap& pixmap;
  float origin_x = 0;
  float origin_y = 0;
};

// Source-over copy of `source` onto `target` at whole pixels, at an opacity.
void draw_pixmap(Pixmap& target, const Pixmap& source, std::int32_t x, std::int32_t y, float opacity);

}  // namespace tandor::engine::overlay
