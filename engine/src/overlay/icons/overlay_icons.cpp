/*
 * Builds nine icons as SVG path strings on a 256-unit square, once per process, and turns them
 * into pixels through librsvg when one is drawn. Each thread keeps its rendered icons by size,
 * colour and shape, and a repeated draw only copies pixels. Button tiles lay up to two such icons
 * over a rounded background.
 */
#include "engine/src/overlay/icons/overlay_icons.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <fmt/format.h>
#include <numbers>
#include <vector>

#include "engine/src/overlay/raster/drawing.hpp"

namespace tandor::engine::overlay {
namespace {

// Every icon is a union of 16-unit strokes with round ends. Each stroke segment is written as a
// closed capsule outline, all turning the same way, so the non-zero fill joins them.
constexpr double kHalf = 8.0;

struct P {
  double x;
  double y;
};

// Appends one outline: along one side from a to b, round b's end, back along the other side and
// round a's end. For {64, 40} to {192, 40} the normal is {0, 8}, so it runs from 64,48 to 192,48,
// round to 192,32, back to 64,32 and round to the start.
void capsule(std::string& d, P a, P b) {
  double dx = b.x - a.x;
  double dy = b.y - a.y;
  const double length = std::hypot(dx, dy);
  // A point has no direction; any one will do, as the two half circles then make a dot, and
  // dividing by zero is avoided.
  if (length == 0) {
    dx = 1;
    dy = 0;
  } else {
    dx /= length;
    dy /= length;
  }
  const double nx = -dy * kHalf;
  const double ny = dx * kHalf;
  d += fmt::format("M{:.2f} {:.2f}L{:.2f} {:.2f}A8 8 0 0 0 {:.2f} {:.2f}L{:.2f} {:.2f}A8 8 0 0 0 {:.2f} {:.2f}Z",
                   a.x + nx, a.y + ny, b.x + nx, b.y + ny, b.x - nx, b.y - ny, a.x - nx, a.y - ny, a.x + nx, a.y + ny);
}

// Strokes that come closer than this to the mute bar's centre line are left out, so the bar
// stands free of the speaker.
constexpr double kMuteGap = 20.0;

double distance_to_mute_bar(P p) {
  const P a{48, 40};
  const P b{208, 216};
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  // Where the point falls along the bar, 0 to 1. The clamp makes points beyond either end measure
  // to that end.
  const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// A stroke cut into short pieces; with `cut`, pieces near the mute bar are dropped.
void segment(std::string& d, P a, P b, bool cut) {
  if (!cut) {
    capsule(d, a, b);
    return;
  }
  constexpr int kPieces = 12;
  for (int i = 0; i < kPieces; ++i) {
    const double t0 = static_cast<double>(i) / kPieces;
    const double t1 = static_cast<double>(i + 1) / kPieces;
    const P from{a.x + (b.x - a.x) * t0, a.y + (b.y - a.y) * t0};
    const P to{a.x + (b.x - a.x) * t1, a.y + (b.y - a.y) * t1};
    // One near end drops the whole piece, so the gap is wider than the limit alone. On the cone's
    // edge from {152, 40} to {152, 216}, the points at y 128 to 172 are too near, and the stroke
    // is missing from about y 113 to 187.
    if (distance_to_mute_bar(from) < kMuteGap || distance_to_mute_bar(to) < kMuteGap) continue;
    capsule(d, from, to);
  }
}

// Joins neighbouring points only; a closed shape must repeat its first point at the end.
void polyline(std::string& d, std::initializer_list<P> points, bool cut = false) {
  const P* previous = nullptr;
  for (const P& point : points) {
    if (previous) segment(d, *previous, point, cut);
    previous = &point;
  }
}

// An arc of centre-line radius r from angle a0 to a1 (degrees, clockwise on screen from the right).
void arc(std::string& d, P centre, double r, double a0, double a1, int parts, bool cut = false) {
  // y grows downwards, so growing angles turn clockwise on screen.
  P previous{centre.x + r * std::cos(a0 * std::numbers::pi / 180), centre.y + r * std::sin(a0 * std::numbers::pi / 180)};
  for (int i = 1; i <= parts; ++i) {
    const double a = (a0 + (a1 - a0) * i / parts) * std::numbers::pi / 180;
    const P next{centre.x + r * std::cos(a), centre.y + r * std::sin(a)};
    segment(d, previous, next, cut);
    previous = next;
  }
}

// Straight pieces along a quadratic Bezier curve. It does not reach its control point: the top
// curve of the last icon, with control y -16 and ends at 128, peaks at y 56.
void quadratic(std::string& d, P a, P control, P b, int parts) {
  P previous = a;
  for (int i = 1; i <= parts; ++i) {
    const double t = static_cast<double>(i) / parts;
    const P next{(1 - t) * (1 - t) * a.x + 2 * (1 - t) * t * control.x + t * t * b.x,
                 (1 - t) * (1 - t) * a.y + 2 * (1 - t) * t * control.y + t * t * b.y};
    capsule(d, previous, next);
    previous = next;
  }
}

// The box repeats its first point and closes. The cone stays open on its left, where the box's
// right edge fills the gap.
void speaker(std::string& d, bool cut = false) {
  // The box: centre line 8 units inside its outer edge.
  polyline(d, {{24, 88}, {75, 88}, {75, 168}, {24, 168}, {24, 88}}, cut);
  // The cone.
  polyline(d, {{80, 86}, {150, 42}, {152, 40}, {152, 216}, {150, 214}, {80, 170}}, cut);
}

void low_wave(std::string& d, bool cut = false) { arc(d, {168, 128}, 32, -41, 41, 6, cut); }
void high_wave(std::string& d, bool cut = false) { arc(d, {168, 128}, 72, -42, 42, 10, cut); }

// The positions must match the values of OverlayIcon, which icon_path_data uses as indexes.
std::array<std::string, 9> build_icons() {
  std::array<std::string, 9> icons;
  speaker(icons[0]);
  // Each louder icon starts as a copy of the one before, so the order of these lines matters.
  icons[1] = icons[0];
  low_wave(icons[1]);
  icons[2] = icons[1];
  high_wave(icons[2]);
  speaker(icons[3], true);
  low_wave(icons[3], true);
  high_wave(icons[3], true);
  // Drawn without `cut`, or the bar would remove itself.
  capsule(icons[3], {48, 40}, {208, 216});
  capsule(icons[4], {56, 56}, {200, 200});
  capsule(icons[4], {200, 56}, {56, 200});
  capsule(icons[5], {64, 40}, {192, 40});
  polyline(icons[5], {{88, 48}, {88, 144}, {168, 144}, {168, 48}});
  capsule(icons[5], {48, 104}, {208, 104});
  capsule(icons[5], {128, 152}, {128, 224});
  for (const P corner : {P{48, 48}, P{208, 48}, P{48, 208}, P{208, 208}}) {
    // The signs point from the corner towards the centre. For {48, 48} the bracket of icon 6 runs
    // {48, 96}, {48, 48}, {96, 48} and its line ends at {104, 104}, which is also the inner corner
    // of icon 7.
    const double sx = corner.x < 128 ? 1 : -1;
    const double sy = corner.y < 128 ? 1 : -1;
    polyline(icons[6], {{corner.x, corner.y + sy * 48}, corner, {corner.x + sx * 48, corner.y}});
    capsule(icons[6], corner, {corner.x + sx * 56, corner.y + sy * 56});
    const P inner{128 - sx * 24, 128 - sy * 24};
    polyline(icons[7], {{inner.x, inner.y - sy * 40}, inner, {inner.x - sx * 40, inner.y}});
    capsule(icons[7], inner, corner);
  }
  quadratic(icons[8], {16, 128}, {128, -16}, {240, 128}, 14);
  quadratic(icons[8], {240, 128}, {128, 272}, {16, 128}, 14);
  arc(icons[8], {128, 128}, 40, 0, 360, 20);
  return icons;
}

// Opacity is not part of the key, since it is applied when the pixmap is drawn; a fading icon is
// rendered once.
struct CacheEntry {
  std::uint32_t pixels;
  std::array<std::uint8_t, 3> colour;
  OverlayIcon icon;
  Pixmap pixmap;
};

// `bytes` is the sum of 4 bytes a pixel over the entries, and must change with each one added or
// removed.
struct IconCache {
  std::deque<CacheEntry> entries;
  std::size_t bytes = 0;
  std::uint64_t renders = 0;
};

// One cache a thread, so no lock is needed; a second thread renders its own copies.
IconCache& thread_cache() {
  thread_local IconCache cache;
  return cache;
}

std::uint8_t colour_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f));
}

// Nothing when the SVG does not parse, the pixmap cannot be made or the drawing fails.
std::optional<Pixmap> render_svg(const std::string& svg, std::uint32_t n) {
  GError* error = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (!handle) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::optional<Pixmap> pixmap = Pixmap::create(n, n);
  bool rendered = false;
  if (pixmap) {
    cairo_t* cr = cairo_create(pixmap->surface());
    const RsvgRectangle viewport{0, 0, static_cast<double>(n), static_cast<double>(n)};
    rendered = rsvg_handle_render_document(handle, cr, &viewport, &error);
    cairo_destroy(cr);
    g_clear_error(&error);
  }
  g_object_unref(handle);
  if (!rendered) return std::nullopt;
  return pixmap;
}

}  // namespace

const std::string& icon_path_data(OverlayIcon icon) {
  // Built by the first caller; the language makes other threads wait until it is done.
  static const std::array<std::string, 9> icons = build_icons();
  return icons[static_cast<std::size_t>(icon)];
}

std::string icon_svg(OverlayIcon icon, std::uint32_t n, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{0}\" viewBox=\"0 0 256 256\" "
      "fill=\"#{1:02x}{2:02x}{3:02x}\"><path d=\"{4}\"/></svg>",
      n, red, green, blue, icon_path_data(icon));
}

std::uint64_t icon_renders_on_this_thread() { return thread_cache().renders; }

void rasterize_icon(Pixmap& target, float x, float y, float size, OverlayIcon icon, Rgba colour) {
  // Rounded up to whole pixels, so 28.5 is rendered at 29; a size that is not finite becomes 1.
  const float wanted = std::isfinite(size) ? std::ceil(size) : 1.0f;
  const auto n = static_cast<std::uint32_t>(std::clamp(wanted, 1.0f, 4294967295.0f));
  const std::array<std::uint8_t, 3> bytes{colour_byte(colour.red), colour_byte(colour.green), colour_byte(colour.blue)};
  const auto px = static_cast<std::int32_t>(std::lround(x));
  const auto py = static_cast<std::int32_t>(std::lround(y));
  IconCache& cache = thread_cache();
  for (const CacheEntry& entry : cache.entries) {
    if (entry.pixels == n && entry.icon == icon && entry.colour == bytes) {
      // A hit does not move the entry, so the oldest made is dropped first, not the least used.
      draw_pixmap(target, entry.pixmap, px, py, colour.alpha);
      return;
    }
  }
  if (n > kMaxPixmapSide) return;
  std::optional<Pixmap> rendered = render_svg(icon_svg(icon, n, bytes[0], bytes[1], bytes[2]), n);
  if (!rendered) return;
  ++cache.renders;
  // Drawn before the cache is touched, because the pixmap is moved into it below.
  draw_pixmap(target, *rendered, px, py, colour.alpha);
  const std::size_t size_bytes = std::size_t{n} * n * 4;
  // An icon larger than the whole allowance is drawn but not kept; otherwise the loop below would
  // empty the cache for nothing.
  if (size_bytes > kIconCacheBytes) return;
  while (!cache.entries.empty() &&
         (cache.entries.size() >= kIconCacheEntries || cache.bytes + size_bytes > kIconCacheBytes)) {
    cache.bytes -= std::size_t{cache.entries.front().pixels} * cache.entries.front().pixels * 4;
    cache.entries.pop_front();
  }
  cache.entries.push_back(CacheEntry{n, bytes, icon, std::move(*rendered)});
  cache.bytes += size_bytes;
}

std::optional<ControlLayer> make_icon_button_tile(float frame_scale, float render_scale, float x, float y,
                                                  std::uint8_t kind, std::optional<Rgba> background, IconLayer first,
                                                  IconLayer second) {
  const float side_f = std::ceil(40.0f * render_scale);
  // Written as a negated test so that a NaN scale is refused too.
  if (!(side_f >= 1.0f) || side_f > static_cast<float>(kMaxPixmapSide)) return std::nullopt;
  std::optional<Pixmap> pixmap = Pixmap::create(static_cast<std::uint32_t>(side_f), static_cast<std::uint32_t>(side_f));
  if (!pixmap) return std::nullopt;
  const float r = render_scale;
  if (background && background->alpha > 0.0f) {
    fill_rounded_rect(*pixmap, 0, 0, 40.0f * r, 40.0f * r, 12.0f * r, *background);
  }
  for (const IconLayer& layer : {first, second}) {
    if (layer.colour.alpha > 0.0f) {
      // Centres the icon. At render scale 1.5 the tile is 60 pixels and the icon 28.5, so it
      // starts at 15.75, which rasterize_icon rounds to 16.
      rasterize_icon(*pixmap, (40.0f * r - 19.0f * r) / 2.0f, (40.0f * r - 19.0f * r) / 2.0f, 19.0f * r, layer.icon,
                     layer.colour);
    }
  }
  // The pixels follow `render_scale` but the size in the frame follows `frame_scale`, so the two
  // may differ.
  return ControlLayer{std::move(*pixmap), x, y, 40.0f * frame_scale, 40.0f * frame_scale, kind};
}

}  // namespace tandor::engine::overlay
