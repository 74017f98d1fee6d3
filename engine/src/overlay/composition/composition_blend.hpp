#pragma once
// Blends a controls composition into a frame the sink is about to show, at that frame's own
// resolution. The composition is laid out in video-frame pixels; the frame it lands on may be
// the video scaled to the window, so every layer is placed through the same letterbox mapping
// the window uses. Layers drawn at their on-screen size are copied pixel for pixel (that is what
// keeps them sharp over a small video in a large window); the edge shade's and the hand-over's
// stretched strips are blended as per-row colours or one repeated row, never scaled into a
// full-size image first; anything else stretched is scaled once and kept while it is used.

#include <gst/video/video.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/src/overlay/composition/overlay_rectangles.hpp"
#include "engine/src/overlay/composition/yuv_blend.hpp"

namespace tandor::engine::overlay {

// Video-frame pixels onto target pixels: the frame letterboxed into the target.
struct FrameMapping {
  float scale = 1;
  float offset_x = 0;
  float offset_y = 0;
};
FrameMapping map_frame_onto(float frame_width, float frame_height, std::int32_t target_width,
                            std::int32_t target_height);

// A packed four-byte RGB picture in memory: `order[i]` names the premultiplied source channel
// (0 blue, 1 green, 2 red, 3 alpha) that belongs in byte i of each pixel.
struct BlendTarget {
  std::uint8_t* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;
  std::array<std::uint8_t, 4> order{0, 1, 2, 3};
};

// The byte order of the formats the fast path takes (BGRx, RGBA, xRGB and their kin); nothing
// for any other format.
std::optional<std::array<std::uint8_t, 4>> blend_order_of(GstVideoFormat format);

// Scaled copies of stretched layers and the Y'CbCr samples of layers, each kept while blends
// use it.
class BlendCache {
 public:
  // The source scaled to width x height, premultiplied B, G, R, A.
  const std::vector<std::uint8_t>& scaled(GstBuffer* source, const std::uint8_t* pixels, std::int32_t source_width,
                                          std::int32_t source_height, std::int32_t source_stride, std::int32_t width,
                                          std::int32_t height);
  YuvSampleCache& yuv_samples() { return yuv_samples_; }
  void sweep();
  std::size_t size() const { return scaled_.size(); }

 private:
  struct ScaledKey {
    GstBuffer* buffer = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const ScaledKey&, const ScaledKey&) = default;
  };
  HeldBufferCache<ScaledKey, std::vector<std::uint8_t>> scaled_;
  YuvSampleCache yuv_samples_;
};

// Source-over of every rectangle, in order, onto the target.
void blend_composition(const BlendTarget& target, GstVideoOverlayComposition* composition, FrameMapping mapping,
                       BlendCache& cache);

// The same onto a mapped video frame: packed RGB and the 8-bit Y'CbCr formats an XVideo sink
// takes are blended in place; frames of other formats get GStreamer's own blend of the
// composition moved onto the frame's pixels.
void blend_composition_into_frame(GstVideoFrame& frame, GstVideoOverlayComposition* composition, float frame_width,
                                  float frame_height, BlendCache& cache);

}  // namespace tandor::engine::overlay
