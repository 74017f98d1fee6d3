#pragma once
// Once video starts, the joining surface continues inside the frames and fades out: a darkening
// backdrop, a warm glow and the surface itself, which morphs from its last joining look to its
// connected look and fades between 30 and 100 percent of the fade.

#include "engine/src/overlay/composition/overlay_rectangles.hpp"
#include "engine/src/overlay/overlay_state.hpp"
#include "engine/src/overlay/surface/connection_surface.hpp"

namespace tandor::engine::overlay {

struct SurfaceRegion {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct SurfaceCache {
  Pixmap starting_render;
  Pixmap connected_render;
  SurfaceRegion region;
  std::uint32_t key_window_width = 0;
  std::uint32_t key_window_height = 0;
  std::uint32_t key_frame_width = 0;
  std::uint32_t key_frame_height = 0;
  float key_scale = 0;
  std::uint16_t weight_start = 0;
  std::uint16_t weight_connected = 0;
  RectanglePtr blend_rectangle;
  RectanglePtr glow;  // at full strength; each frame weighs a copy by the fade
};

struct HandoverWeights {
  float opacity = 0;  // o
  float surface = 0;  // p = o^1.6
  float morph = 0;    // e
};
HandoverWeights handover_weights(float t);
// 256 above 1, else round(w x 64) x 4.
std::uint16_t blend_weight(float w);

// out[i] = min(255, (wa a[i] + wb b[i]) >> 8) over the shorter input.
std::optional<Pixmap> blend_rgba_frames(const Pixmap& first, const Pixmap& second, std::uint16_t weight_first,
                                        std::uint16_t weight_second);

// The layout the window used, from the window size (or the frame size) and the overlay scale.
ConnectionSurfaceLayout handover_layout(float width, float height, float overlay_scale);

// The hand-over layers for fade position t under the controls composition; `controls` unchanged
// (a new reference) when the layers cannot be made. Caller holds `state.mutex`.
CompositionPtr compose_surface_handover(OverlayState& state, float t, GstVideoOverlayComposition* controls);

}  // namespace tandor::engine::overlay
