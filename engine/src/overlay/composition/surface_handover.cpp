/*
 * Composes the fade from the connection surface to the video as overlay rectangles: a dark
 * backdrop, a glow, the surface's card and, on top, the controls passed in. The surface is laid
 * out in window pixels and then mapped onto the frame, since the sink scales the frame to the
 * window. The costly drawings are kept in the overlay state's cache and remade when window, frame
 * or scale changes; each call works out the weights for its moment and blends the two cached looks
 * only if those weights moved. When a step fails, the caller gets the controls back unchanged.
 */
#include "engine/src/overlay/composition/surface_handover.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/src/overlay/composition/composition_layout.hpp"

namespace tandor::engine::overlay {
namespace {

using namespace std::chrono_literals;

// 2147483520 is the largest float below 2^31; casting 2^31 itself would be undefined. The cast
// cuts off fractions, so callers apply floor or ceil first.
std::int32_t to_i32(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(v, -2147483648.0f, 2147483520.0f));
}

// k is the number of window pixels per frame pixel and (ox, oy) the window point where the frame's
// corner lies, so a window point p lands at (p - o) / k in the frame.
struct Mapping {
  float k = 1;
  float ox = 0;
  float oy = 0;
};

// Fits the whole frame into the window, centred. A 2000x1000 frame in a 1000x1000 window gives k
// 0.5 and oy 250, so the window's centre (500, 500) lands on (1000, 500), the frame's centre.
Mapping window_to_frame(float W, float H, float fw, float fh) {
  float k = std::min(W / fw, H / fh);
  if (std::isnan(k)) k = W / fw;
  return {k, (W - fw * k) / 2, (H - fh * k) / 2};
}

std::optional<Pixmap> render(const SurfaceRegion& region, const ConnectionSurfaceLayout& layout,
                             const ConnectionSurfaceState& state) {
  // An empty region still gets a pixmap one pixel wide or high, and surface_rectangle applies the
  // same minimum when placing it.
  if (static_cast<std::uint32_t>(std::max(region.width, 1)) > kMaxPixmapSide) return std::nullopt;
  std::optional<Pixmap> pixmap = Pixmap::create(static_cast<std::uint32_t>(std::max(region.width, 1)),
                                                static_cast<std::uint32_t>(std::max(region.height, 1)));
  if (!pixmap) return std::nullopt;
  draw_connection_surface({*pixmap, static_cast<float>(region.left), static_cast<float>(region.top)}, layout, state);
  return pixmap;
}

// The ages and the pulse are fixed values, so a look does not depend on when it is drawn and can
// be cached.
ConnectionSurfaceState settled(const OverlayState& s, ConnectionStage stage, float progress) {
  ConnectionSurfaceState state;
  state.host_name = s.host_name;
  state.stage_age = 60s;
  state.host_age = 60s;
  state.pulse = 1.0f;
  state.stage = stage;
  state.last_progress_stage = stage;
  state.progress = progress;
  return state;
}

// The warm glow at full strength, on its window square mapped onto the frame.
RectanglePtr glow_rectangle(const ConnectionSurfaceLayout& layout, const Mapping& map) {
  std::optional<Pixmap> glow = Pixmap::create(64, 64);
  if (!glow) return nullptr;
  std::uint8_t* g = glow->bytes();
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // d is the distance from the centre in radii, and the strength falls as 0.085 * (1 - d)^2.5
      // to nothing at the rim. Halfway out it is 0.015, which gives red 4, green 1 and blue 0.
      const float d = std::clamp(std::hypot(static_cast<float>(x) + 0.5f - 32, static_cast<float>(y) + 0.5f - 32) / 32, 0.0f, 1.0f);
      const float a = 1 - d;
      const float v = std::sqrt(a) * 0.085f * a * a;
      auto byte = [](float value) { return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f)); };
      std::uint8_t* p = g + (y * 64 + x) * 4;
      p[2] = byte(255 * v);
      p[1] = byte(90 * v);
      p[0] = byte(31 * v);
      // The colours are already multiplied by the strength, as the rectangle's premultiplied
      // format expects. Full red is 255, so its byte is also the right alpha.
      p[3] = p[2];
    }
  }
  glow->changed();
  const float side = 600 * layout.scale;
  const float gx = layout.centre_x - side / 2;
  const float gy = layout.centre_y - 50 * layout.scale - side / 2;
  return pixmap_to_overlay_rectangle(std::move(*glow), (gx - map.ox) / map.k, (gy - map.oy) / map.k, side / map.k,
                                     side / map.k);
}

// The window the surface was laid out in (the frame itself while no window is known), the
// layout and the mapping of window pixels onto the frame.
struct HandoverGeometry {
  float frame_width = 0;
  float frame_height = 0;
  float window_width = 0;
  float window_height = 0;
  // The overlay scale as asked for, or 1 if unset; it serves as the cache key, while layout.scale
  // is the card's scale derived from it.
  float scale = 1;
  ConnectionSurfaceLayout layout;
  Mapping map;
};

HandoverGeometry handover_geometry(const OverlayState& s, FrameSize frame) {
  HandoverGeometry g;
  g.frame_width = static_cast<float>(frame.width);
  g.frame_height = static_cast<float>(frame.height);
  // With either side unknown the frame stands in for the window, and the mapping becomes the
  // identity.
  const bool window_known = s.window_width != 0 && s.window_height != 0;
  g.window_width = window_known ? static_cast<float>(s.window_width) : g.frame_width;
  g.window_height = window_known ? static_cast<float>(s.window_height) : g.frame_height;
  g.scale = s.overlay_scale > 0 ? s.overlay_scale : 1.0f;
  g.layout = handover_layout(g.window_width, g.window_height, g.scale);
  g.map = window_to_frame(g.window_width, g.window_height, g.frame_width, g.frame_height);
  return g;
}

// The window pixels the surface's card and its texts cover.
SurfaceRegion card_region(const HandoverGeometry& g) {
  // Edges are rounded outwards and then cut to the window. At scale 1 in a 1280x720 window the
  // region runs from (390, 240) to (890, 530), 500 by 290 pixels.
  const float S = g.layout.scale;
  const float cx = g.layout.centre_x;
  const float cy = g.layout.centre_y;
  const std::int32_t left = std::max(to_i32(std::floor(cx - 250 * S)), 0);
  const std::int32_t top = std::max(to_i32(std::floor(cy - 120 * S)), 0);
  const std::int32_t right = std::min(to_i32(std::ceil(cx + 250 * S)), to_i32(g.window_width));
  const std::int32_t bottom = std::min(to_i32(std::ceil(cy + 170 * S)), to_i32(g.window_height));
  return {left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
}

// The two looks of the surface and the glow, drawn again only when the window, frame or scale
// changed; nothing when one of them cannot be made.
SurfaceCache* surface_cache_for(OverlayState& s, FrameSize frame, const HandoverGeometry& g) {
  SurfaceCache* cache = s.surface_cache.get();
  // The surface's progress is not part of the key, so the starting look keeps the progress it was
  // first drawn with during the fade.
  if (cache && cache->key_window_width == s.window_width && cache->key_window_height == s.window_height &&
      cache->key_frame_width == frame.width && cache->key_frame_height == frame.height && cache->key_scale == g.scale) {
    return cache;
  }
  const SurfaceRegion region = card_region(g);
  std::optional<Pixmap> starting = render(
      region, g.layout, settled(s, ConnectionStage::StartingVideoAndAudio, std::clamp(s.surface_progress, 0.0f, 1.0f)));
  std::optional<Pixmap> connected = render(region, g.layout, settled(s, ConnectionStage::Connected, 1.0f));
  RectanglePtr glow = glow_rectangle(g.layout, g.map);
  // The old cache is replaced only once all three drawings exist. After a failure its key still
  // differs, so the next call tries again.
  if (!starting || !connected || !glow) return nullptr;
  // The blended rectangle starts out null, which forces the first blend whatever the weights are.
  s.surface_cache = std::make_shared<SurfaceCache>(SurfaceCache{std::move(*starting), std::move(*connected), region,
                                                                s.window_width, s.window_height, frame.width,
                                                                frame.height, g.scale, 0, 0, nullptr, std::move(glow)});
  return s.surface_cache.get();
}

// The darkening backdrop over the whole frame and the glow, both at the fade's opacity; nothing
// when either cannot be made.
std::vector<RectanglePtr> backdrop_and_glow(const SurfaceCache& cache, const HandoverGeometry& g, float opacity) {
  // One flat colour needs no more than a few pixels, which are stretched over the frame.
  std::optional<Pixmap> backdrop = Pixmap::create(2, 2);
  if (!backdrop) return {};
  backdrop->fill(from_bytes(7, 7, 8, quantised_alpha(opacity)));
  std::vector<RectanglePtr> layers;
  layers.push_back(pixmap_to_overlay_rectangle(std::move(*backdrop), 0, 0, g.frame_width, g.frame_height));
  // The glow's pixels stay; only its strength follows the fade, so the sink scales it once.
  layers.push_back(RectanglePtr(gst_video_overlay_rectangle_copy(cache.glow.get())));
  if (!layers[0] || !layers[1]) return {};
  // GStreamer allows this change only on a rectangle with a single reference, hence the copy; the
  // cached glow keeps its own alpha.
  gst_video_overlay_rectangle_set_global_alpha(layers[1].get(), std::clamp(opacity, 0.0f, 1.0f));
  return layers;
}

// The surface between its two looks at the fade's weights; blended again only when they moved.
RectanglePtr surface_rectangle(SurfaceCache& cache, const Mapping& map, const HandoverWeights& w) {
  // The surface's weight is split between the looks: surface 0.8 and morph 0.25 give 0.6 and 0.2,
  // rounded to 152 and 52 of 256.
  const std::uint16_t ws = blend_weight(w.surface * (1 - w.morph));
  const std::uint16_t wc = blend_weight(w.surface * w.morph);
  if (!cache.blend_rectangle || cache.weight_start != ws || cache.weight_connected != wc) {
    std::optional<Pixmap> blended = blend_rgba_frames(cache.starting_render, cache.connected_render, ws, wc);
    if (!blended) return nullptr;
    const SurfaceRegion& r = cache.region;
    cache.blend_rectangle = pixmap_to_overlay_rectangle(
        std::move(*blended), (static_cast<float>(r.left) - map.ox) / map.k, (static_cast<float>(r.top) - map.oy) / map.k,
        static_cast<float>(std::max(r.width, 1)) / map.k, static_cast<float>(std::max(r.height, 1)) / map.k);
    // If the conversion failed, the null rectangle forces a new blend next time even though the
    // weights now match.
    cache.weight_start = ws;
    cache.weight_connected = wc;
    if (!cache.blend_rectangle) return nullptr;
  }
  // The cache keeps its reference and the caller gets another, so the blend outlives this frame.
  return share_mini(cache.blend_rectangle.get());
}

}  // namespace

// The morph ends at t 0.35 and the fade starts at 0.3, so the connected look is all but reached
// before anything dims. At t 0.65 the opacity is 0.5, the surface 0.5^1.6 = 0.33 and the morph 1:
// the card goes faster than the backdrop.
HandoverWeights handover_weights(float t) {
  const float a = std::clamp((t - 0.3f) / 0.7f, 0.0f, 1.0f);
  const float E = a < 0.5f ? 4 * a * a * a : 1 - std::pow(2 - 2 * a, 3.0f) / 2;
  const float o = 1 - E;
  const float m = std::min(std::max(t / 0.35f, 0.0f), 1.0f);
  return {o, std::pow(o, 1.6f), 1 - std::pow(1 - m, 5.0f)};
}

// Weights run from 0 to 256 in steps of 4, so small moves of the fade give the same weight and
// reuse the last blend: 0.3 becomes 76, 0.5 becomes 128.
std::uint16_t blend_weight(float w) {
  const float v = std::max(w, 0.0f);
  if (v > 1) return 256;
  return static_cast<std::uint16_t>(std::round(v * 64) * 4);
}

// All four channels get the same weights, which is right for premultiplied pixels. A weight of 256
// keeps a byte as it is; 128 each of 200 and 100 gives 150. The sum is capped at 255, and only as
// many pixels as both inputs have are read.
std::optional<Pixmap> blend_rgba_frames(const Pixmap& first, const Pixmap& second, std::uint16_t wa, std::uint16_t wb) {
  std::optional<Pixmap> out = Pixmap::create(first.width(), first.height());
  if (!out) return std::nullopt;
  const std::size_t count = std::min(std::size_t{first.width()} * first.height(), std::size_t{second.width()} * second.height()) * 4;
  const std::uint8_t* a = first.bytes();
  const std::uint8_t* b = second.bytes();
  std::uint8_t* o = out->bytes();
  for (std::size_t i = 0; i < count; ++i) {
    o[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (std::uint32_t{wa} * a[i] + std::uint32_t{wb} * b[i]) >> 8));
  }
  out->changed();
  return out;
}

ConnectionSurfaceLayout handover_layout(float W, float H, float s0) {
  const float sc = std::clamp(s0, 0.75f, 4.0f);
  const float S = surface_card_scale(sc, W, H);
  const float u = pixels_per_unit(sc);
  return {W, H, S, design_fit(W, H, u) * u, W / 2, H / 2};
}

CompositionPtr compose_surface_handover(OverlayState& s, float t, GstVideoOverlayComposition* controls) {
  // Hands the controls back with a reference of the caller's own; null controls stay null.
  auto unchanged = [&] { return share_mini(controls); };
  const FrameSize frame = composed_frame_size(s);
  if (frame.width == 0 || frame.height == 0) return unchanged();
  const HandoverGeometry g = handover_geometry(s, frame);
  SurfaceCache* cache = surface_cache_for(s, frame, g);
  if (!cache) return unchanged();
  const HandoverWeights w = handover_weights(t);
  std::vector<RectanglePtr> layers = backdrop_and_glow(*cache, g, w.opacity);
  if (layers.empty()) return unchanged();
  // At the end of the fade the surface's weight is 0, and the blend is skipped.
  if (w.surface > 0) {
    RectanglePtr surface = surface_rectangle(*cache, g.map, w);
    if (!surface) return unchanged();
    layers.push_back(std::move(surface));
  }
  std::vector<GstVideoOverlayRectangle*> raw;
  // These pointers are only borrowed: layers and controls must stay alive until composition_of has
  // taken its references. Controls go in last so that they stay above the fading surface.
  for (const RectanglePtr& r : layers) raw.push_back(r.get());
  const guint n = controls ? gst_video_overlay_composition_n_rectangles(controls) : 0;
  for (guint i = 0; i < n; ++i) raw.push_back(gst_video_overlay_composition_get_rectangle(controls, i));
  return composition_of(raw);
}

}  // namespace tandor::engine::overlay
