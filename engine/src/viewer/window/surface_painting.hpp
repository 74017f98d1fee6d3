#pragma once
// The connection surface as the window paints it before video exists: the backdrop glow, the
// window's own close button and the layout both share with the overlay's surface. Pixels are
// opaque, in client coordinates; the window thread puts them on screen.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/src/viewer/placement.hpp"
#include "engine/src/viewer/window/surface_state.hpp"

namespace tandor::engine::viewer {

inline constexpr std::uint8_t kBackdropRed = 7;
inline constexpr std::uint8_t kBackdropGreen = 7;
inline constexpr std::uint8_t kBackdropBlue = 8;

// The surface's scales for one client size and DPI.
struct SurfaceGeometry {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t dpi = kBaseDpi;
  float unit = 1;  // layout unit u of the window decorations
  float card = 1;  // card scale c of the surface's card and glow
  float centre_x = 0;
  float centre_y = 0;
};

SurfaceGeometry surface_geometry(std::int32_t width, std::int32_t height, std::uint32_t dpi);

struct Box {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  bool contains(float x, float y) const { return x >= left && x < right && y >= top && y < bottom; }
};

Box surface_close_button(const SurfaceGeometry& geometry);
// Only failure screens have the action button, and only when the card fits.
std::optional<Box> surface_action_button(const SurfaceGeometry& geometry, ConnectionStage stage);

// What a partial repaint covers: the card and, while its hover still eases, the close button.
Rect surface_invalid_rect(const SurfaceGeometry& geometry, bool close_hover_running);

// Opaque pixels covering `area` of the client area, in Cairo's layout (B, G, R, A in memory on
// the little-endian machines we build for), which is also the X server's for the usual 24-bit
// visual: the surface is drawn into and put on the screen from this one buffer.
struct PixelBuffer {
  static constexpr std::size_t kBlue = 0;
  static constexpr std::size_t kGreen = 1;
  static constexpr std::size_t kRed = 2;

  Rect area;
  std::vector<std::uint8_t> bgra;

  static PixelBuffer filled(Rect area, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  std::uint8_t* at(std::int32_t x, std::int32_t y) {
    return bgra.data() + (static_cast<std::size_t>(y - area.top) * static_cast<std::size_t>(area.width()) +
                          static_cast<std::size_t>(x - area.left)) * 4;
  }
  const std::uint8_t* at(std::int32_t x, std::int32_t y) const { return const_cast<PixelBuffer*>(this)->at(x, y); }
  std::array<std::uint8_t, 3> rgb_at(std::int32_t x, std::int32_t y) const {
    const std::uint8_t* p = at(x, y);
    return {p[kRed], p[kGreen], p[kBlue]};
  }
};

// The glow's bounding square clipped to the client area (may be empty).
Rect backdrop_area(const SurfaceGeometry& geometry);
// Renders the glow over the backdrop colour into `glow`, which covers `backdrop_area`.
void paint_surface_backdrop(PixelBuffer& glow, const SurfaceGeometry& geometry, bool failed);

// The glow rendered once per client size, DPI and failure state.
struct BackdropCache {
  PixelBuffer pixels;
  std::int32_t width = -1;
  std::int32_t height = -1;
  std::uint32_t dpi = 0;
  bool failed = false;
};

// The animation inputs of one painted frame.
struct SurfaceFrame {
  Clock::MonotonicTime now{};
  double seconds = 0;   // since the window was created
  float pulse = 0;      // 0.5 - 0.5 cos(2 pi t / 1.6)
  std::optional<float> sweep;  // progress stages only
  float progress = 0;
  float close_hover = 0;
  float action_hover = 0;
};

SurfaceFrame surface_frame_at(const SurfacePainterState& state, double seconds, Clock::MonotonicTime now);

// The card (stage texts, progress bars, ring emblem), the brand ring and the wordmark.
void draw_connection_surface_layer(PixelBuffer& buffer, const SurfaceGeometry& geometry, const SurfaceFrame& frame,
                                   const SurfacePainterState& state);

// The spaced wordmark beside the brand ring.
inline constexpr std::string_view kSurfaceWordmark = "T A N D O R";

void draw_surface_close_button(PixelBuffer& buffer, const SurfaceGeometry& geometry, float hover);

// Everything the window shows inside `area` (clipped to the client area by the caller).
PixelBuffer paint_connection_surface(Rect area, const SurfaceGeometry& geometry, const SurfaceFrame& frame,
                                     const SurfacePainterState& state, BackdropCache& cache);

// Anti-aliased coverage (0 to 1) of the pixel whose centre is (px, py).
float rounded_rect_coverage(float px, float py, Box box, float radius);
float line_coverage(float px, float py, float ax, float ay, float bx, float by, float width);

// The backdrop's dither for one pixel, in [-0.5, 0.5].
float backdrop_dither(std::uint32_t x, std::uint32_t y);

}  // namespace tandor::engine::viewer
