#pragma once
// The nine line icons of the overlay's buttons and badges, drawn as 256 x 256 unit SVG outlines
// and rendered through librsvg at the size they are seen, with a small cache per thread.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/src/overlay/raster/pixmap.hpp"

namespace tandor::engine::overlay {

enum class OverlayIcon : std::uint8_t {
  SpeakerSilent = 0,
  SpeakerLow = 1,
  SpeakerHigh = 2,
  SpeakerMuted = 3,
  Close = 4,
  Pin = 5,
  EnterFullScreen = 6,
  LeaveFullScreen = 7,
  Eye = 8,
};

inline constexpr std::size_t kIconCacheEntries = 32;
inline constexpr std::size_t kIconCacheBytes = 1048576;

// The path data of one icon in its 256 x 256 drawing.
const std::string& icon_path_data(OverlayIcon icon);

// The one-line SVG document for an icon at n pixels in a colour given as bytes.
std::string icon_svg(OverlayIcon icon, std::uint32_t pixels, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// Draws the icon with its top-left corner at (x, y) rounded to whole pixels, at the colour's alpha.
void rasterize_icon(Pixmap& target, float x, float y, float size, OverlayIcon icon, Rgba colour);

// How many icons this thread has rendered from SVG (cache misses); for tests and benchmarks.
std::uint64_t icon_renders_on_this_thread();

// A hit-testable layer: a pixmap placed at a rectangle of the frame.
struct ControlLayer {
  Pixmap pixmap;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  std::uint8_t kind = 0;
};

struct IconLayer {
  OverlayIcon icon = OverlayIcon::Close;
  Rgba colour;
};

// A 40-unit button: a rounded background (radius 12 units) and up to two 19-unit icons.
std::optional<ControlLayer> make_icon_button_tile(float frame_scale, float render_scale, float x, float y,
                                                  std::uint8_t kind, std::optional<Rgba> background, IconLayer first,
                                                  IconLayer second);

}  // namespace tandor::engine::overlay
