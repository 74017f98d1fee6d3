/*
 * Captures a window or the whole screen over X11 and scales it down to a small BGRA preview. Each
 * capture opens its own connection, checks the size and passes a drawable to grab, which reads an
 * image, converts it to BGRA and has make_thumbnail resize it in two passes. A viewable window is
 * read through the Composite extension first and directly if that yields nothing. Captures report
 * failure as an empty optional, screen_size as 0 x 0.
 */
#include "tray/src/supervisor/window_thumbnails.hpp"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <limits>
#include <thread>

#include "platform/x11/connection.hpp"

// Xlib last: its macros (Status, None, Bool) would rewrite the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace tandor::tray {
namespace {

constexpr float kBoxWidth = 320.0f;
constexpr float kBoxHeight = 180.0f;
// Bounds the memory for one window: 16384 x 16384 pixels at four bytes each already take 1 GiB.
constexpr int kMaxSourceSide = 16384;
// How long a redirected window's owner gets to repaint before its pixels are read.
constexpr auto kRepaintGrace = std::chrono::milliseconds(50);

// The negated comparison also catches NaN. Values from 2^32 up are capped because casting them
// would be undefined, and the minimum of 1 keeps a very thin source visible: 0.4 becomes 1.
std::uint32_t truncated_side(float value) {
  if (!(value > 0.0f)) return 1;
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(value));
}

// One pass of the triangle filter along an axis of `length` samples into `target` samples.
struct Taps {
  // For output sample i, weights[i][k] applies to source sample first[i] + k.
  std::vector<std::size_t> first;
  std::vector<std::vector<float>> weights;
};

// Gives each output sample a run of source samples, weighted by their distance from its centre.
// For 4 samples into 2, scale is 0.5 and support 2; output 0 has its centre at 1 and covers
// samples 0 to 2 with weights 0.75, 0.75 and 0.25, which become 3/7, 3/7 and 1/7.
Taps triangle_taps(std::uint32_t length, std::uint32_t target) {
  Taps taps;
  const float scale = static_cast<float>(target) / static_cast<float>(length);
  const float support = scale < 1.0f ? 1.0f / scale : 1.0f;  // widened when shrinking
  for (std::uint32_t out = 0; out < target; ++out) {
    const float centre = (static_cast<float>(out) + 0.5f) / scale;
    const long begin = std::max(0L, static_cast<long>(std::floor(centre - support)));
    const long end = std::min(static_cast<long>(length), static_cast<long>(std::ceil(centre + support)));
    std::vector<float> weights;
    float total = 0.0f;
    for (long in = begin; in < end; ++in) {
      const float distance = std::fabs((static_cast<float>(in) + 0.5f - centre) / support);
      const float weight = distance < 1.0f ? 1.0f - distance : 0.0f;
      weights.push_back(weight);
      total += weight;
    }
    if (total <= 0.0f) {
      // Only at the far edges: take the nearest sample.
      weights.assign(weights.size(), 0.0f);
      if (!weights.empty()) weights[std::min(weights.size() - 1, weights.size() / 2)] = 1.0f;
      total = 1.0f;
    }
    // Makes the weights add up to 1, so outputs near an edge, where part of the triangle is cut
    // off, do not come out darker.
    for (auto& weight : weights) weight /= total;
    taps.first.push_back(static_cast<std::size_t>(begin));
    taps.weights.push_back(std::move(weights));
  }
  return taps;
}

std::uint8_t to_byte(float value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

// Converts an XImage to BGRA with alpha 255. An image of a pixmap carries no colour masks; the
// window's visual gives them.
std::vector<std::uint8_t> bgra_pixels(XImage* image, int width, int height, const Visual* visual) {
  if (image->red_mask == 0 && image->green_mask == 0 && image->blue_mask == 0 && visual != nullptr) {
    image->red_mask = visual->red_mask;
    image->green_mask = visual->green_mask;
    image->blue_mask = visual->blue_mask;
  }
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  // True when memory already holds blue, green, red and a fourth byte, so rows can be copied;
  // other layouts go through XGetPixel one pixel at a time.
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                      image->green_mask == 0xff00 && image->blue_mask == 0xff;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
    if (direct) {
      // Source rows are found by bytes_per_line, as X may pad them; the output rows are packed
      // tightly.
      const auto* source = reinterpret_cast<const std::uint8_t*>(image->data) + static_cast<std::size_t>(y) * static_cast<std::size_t>(image->bytes_per_line);
      std::copy(source, source + static_cast<std::size_t>(width) * 4, row);
      // The fourth byte need not hold an alpha value in an X image, so it is overwritten to make
      // the preview opaque.
      for (int x = 0; x < width; ++x) row[x * 4 + 3] = 255;
      continue;
    }
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      auto channel = [&](unsigned long mask) -> std::uint8_t {
        // Without this test the shift loop below would look for a set bit that does not exist.
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1) == 0) ++shift;
        const unsigned long bits = mask >> shift;
        // Stretches the channel to the full byte range: a green mask of 0x7e0 gives shift 5 and
        // bits 63, so a value of 32 becomes 32 * 255 / 63 = 129.
        return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / bits);
      };
      row[x * 4] = channel(image->blue_mask);
      row[x * 4 + 1] = channel(image->green_mask);
      row[x * 4 + 2] = channel(image->red_mask);
      row[x * 4 + 3] = 255;
    }
  }
  return pixels;
}

// Reads `drawable`'s pixels; nothing on any X error.
std::optional<WindowThumbnail> grab(const x11::Connection& connection, Drawable drawable, int width, int height,
                                    const Visual* visual) {
  XImage* image = nullptr;
  const bool read = connection.checked(
      [&] { image = XGetImage(connection.display(), drawable, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap); });
  if (!read || image == nullptr) {
    // An image may have been returned although an error was reported, and it has to be freed on
    // this path too.
    if (image != nullptr) XDestroyImage(image);
    return std::nullopt;
  }
  auto pixels = bgra_pixels(image, width, height, visual);
  XDestroyImage(image);
  return make_thumbnail(pixels.data(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

// Naming a window's pixmap needs Composite 0.2, so the extension's presence alone is not enough.
bool has_composite(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 2;
  return XCompositeQueryExtension(display, &event_base, &error_base) && XCompositeQueryVersion(display, &major, &minor) &&
         (major > 0 || minor >= 2);
}

}  // namespace

ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  // One factor for both sides keeps the proportions, and the cap of 1 prevents enlarging. 640 x
  // 1440 gives min(0.5, 0.125) and becomes 80 x 180; 100 x 50 stays as it is.
  const float scale = std::min(std::min(kBoxWidth / w, kBoxHeight / h), 1.0f);
  return {truncated_side(w * scale), truncated_side(h * scale)};
}

// The input must be tightly packed, width x height x 4 bytes. Filtering rows first and columns
// second gives the two-dimensional result with far fewer weights per pixel than a single pass.
WindowThumbnail make_thumbnail(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) {
  const ThumbnailSize size = thumbnail_size(width, height);
  WindowThumbnail thumbnail{size.width, size.height, {}};
  if (size.width == width && size.height == height) {
    thumbnail.bgra.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    return thumbnail;
  }
  // Vertical pass: width x target height, kept in floating point.
  const Taps rows = triangle_taps(height, size.height);
  // Rounding to bytes happens once, after the second pass, so the passes do not add up their
  // rounding errors.
  std::vector<float> middle(static_cast<std::size_t>(width) * size.height * 4, 0.0f);
  for (std::uint32_t y = 0; y < size.height; ++y) {
    for (std::size_t tap = 0; tap < rows.weights[y].size(); ++tap) {
      const float weight = rows.weights[y][tap];
      // Whole source rows are weighted and added to the target row. The first index is a size_t,
      // which makes the offset arithmetic size_t as well.
      const std::uint8_t* source = pixels + (rows.first[y] + tap) * width * 4;
      float* target = middle.data() + static_cast<std::size_t>(y) * width * 4;
      for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 4; ++i) target[i] += weight * static_cast<float>(source[i]);
    }
  }
  const Taps columns = triangle_taps(width, size.width);
  thumbnail.bgra.resize(static_cast<std::size_t>(size.width) * size.height * 4);
  for (std::uint32_t y = 0; y < size.height; ++y) {
    const float* source = middle.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < size.width; ++x) {
      float sums[4] = {0, 0, 0, 0};
      for (std::size_t tap = 0; tap < columns.weights[x].size(); ++tap) {
        const float weight = columns.weights[x][tap];
        const float* sample = source + (columns.first[x] + tap) * 4;
        for (int c = 0; c < 4; ++c) sums[c] += weight * sample[c];
      }
      std::uint8_t* out = thumbnail.bgra.data() + (static_cast<std::size_t>(y) * size.width + x) * 4;
      // All four channels are filtered alike; to_byte rounds and clamps sums that floating point
      // has pushed slightly outside 0 to 255.
      for (int c = 0; c < 4; ++c) out[c] = to_byte(sums[c]);
    }
  }
  return thumbnail;
}

std::optional<WindowThumbnail> capture_window_thumbnail(std::int64_t window) {
  auto connection = x11::Connection::open();
  if (!connection) return std::nullopt;
  Display* display = connection->display();
  const Window id = static_cast<Window>(window);
  XWindowAttributes attributes{};
  int got = 0;
  if (!connection->checked([&] { got = XGetWindowAttributes(display, id, &attributes); }) || got == 0) return std::nullopt;
  if (attributes.width < 1 || attributes.width > kMaxSourceSide || attributes.height < 1 ||
      attributes.height > kMaxSourceSide) {
    return std::nullopt;
  }
  // A window that is not viewable has no pixmap to name, so it goes straight to the direct read at
  // the end.
  if (attributes.map_state == IsViewable && has_composite(display)) {
    // The window's own contents, as if nothing covered it.
    Pixmap pixmap = 0;
    const bool redirected = connection->checked([&] {
      XCompositeRedirectWindow(display, id, CompositeRedirectAutomatic);
      // A freshly redirected window has nothing in its pixmap yet: the server repaints the
      // background and the owner is asked, by the exposure, to draw itself again.
      XClearArea(display, id, 0, 0, 0, 0, True);
    });
    if (redirected) std::this_thread::sleep_for(kRepaintGrace);
    // Named only after the redirection and the wait, as the pixmap exists only while the window is
    // redirected.
    const bool named = redirected && connection->checked([&] { pixmap = XCompositeNameWindowPixmap(display, id); });
    std::optional<WindowThumbnail> thumbnail;
    if (named && pixmap != 0) thumbnail = grab(*connection, pixmap, attributes.width, attributes.height, attributes.visual);
    // Runs whether or not the grab worked. The result is ignored, since an error here, for
    // instance after a failed redirection, does not affect the pixels already copied.
    connection->checked([&] {
      if (pixmap != 0) XFreePixmap(display, pixmap);
      XCompositeUnredirectWindow(display, id, CompositeRedirectAutomatic);
    });
    if (thumbnail) return thumbnail;
  }
  // The fallback reads the window itself, where X leaves the contents of parts covered by other
  // windows undefined.
  return grab(*connection, id, attributes.width, attributes.height, attributes.visual);
}

std::optional<WindowThumbnail> capture_screen_thumbnail() {
  auto connection = x11::Connection::open();
  if (!connection) return std::nullopt;
  Display* display = connection->display();
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  if (width < 1 || height < 1) return std::nullopt;
  // Reading the root window gives what the screen shows, overlaps included, so no redirection is
  // needed.
  return grab(*connection, connection->root(), width, height, DefaultVisual(display, DefaultScreen(display)));
}

ThumbnailSize screen_size() {
  auto connection = x11::Connection::open();
  if (!connection) return {0, 0};
  Display* display = connection->display();
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  // Zero sides tell the caller that the size is unknown; the picker then still offers the entire
  // screen, without dimensions.
  if (width < 1 || height < 1) return {0, 0};
  return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace tandor::tray
