#pragma once
// The controls laid on a Y'CbCr frame in place, without converting the frame: each layer's
// premultiplied pixels become the frame's own samples (its matrix and range; one chroma sample
// for each pair or block of pixels, weighed by how much of it the layer covers) and go over the
// frame's bytes a row at a time. Taken by the 8-bit planar (I420, YV12), semi-planar (NV12,
// NV21) and packed (YUY2, UYVY, YVYU) formats an XVideo sink is given.

#include <gst/video/video.h>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/src/overlay/composition/blend_region.hpp"
#include "engine/src/overlay/composition/held_buffer_cache.hpp"

namespace tandor::engine::overlay {

bool blends_as_yuv(GstVideoFormat format);

// For one of Y, Cb, Cr: the weights of premultiplied B, G, R and A, in units of 1/65536.
using SampleWeights = std::array<std::int32_t, 4>;
struct YuvWeights {
  SampleWeights y{};
  SampleWeights u{};
  SampleWeights v{};
  friend bool operator==(const YuvWeights&, const YuvWeights&) = default;
};
// The frame's matrix (BT.601 where it names none) and range.
YuvWeights yuv_weights(const GstVideoInfo& info);

// The samples a layer's region gives on frames of one layout, per plane row after row, before
// the layer's weight. A steady composition lays the same layers on every frame, so they are made
// once and kept while they are used.
struct YuvSampleKey {
  GstBuffer* buffer = nullptr;
  const std::uint8_t* first = nullptr;
  std::int32_t pixel_step = 0;
  std::ptrdiff_t row_stride = 0;
  std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  GstVideoFormat format = GST_VIDEO_FORMAT_UNKNOWN;
  std::int32_t frame_width = 0, frame_height = 0;
  YuvWeights weights;
  friend bool operator==(const YuvSampleKey&, const YuvSampleKey&) = default;
};
struct YuvPlaneSamples {
  std::vector<std::uint8_t> values;
  std::vector<std::uint8_t> alphas;
};
using YuvSampleCache = HeldBufferCache<YuvSampleKey, std::vector<YuvPlaneSamples>>;

class YuvBlender {
 public:
  // `frame` is mapped for writing and of a format `blends_as_yuv` takes; `cache` may be null.
  YuvBlender(GstVideoFrame& frame, YuvSampleCache* cache);
  void blend(const BlendRegion& region);

 private:
  struct Component {
    const SampleWeights* weights = nullptr;
    std::int32_t offset = 0;  // of its first sample in a plane row, bytes
    std::int32_t step = 1;    // bytes between its samples
    std::int32_t w_sub = 0;   // log2 of the pixels across one sample
  };
  struct Plane {
    std::uint8_t* data = nullptr;
    std::int32_t stride = 0;
    std::int32_t h_sub = 0;  // log2 of the pixel rows one plane row serves
    std::vector<Component> components;
  };
  struct Rows {  // the pixel rows one plane row takes from the region
    std::int32_t first = 0;
    std::int32_t count = 0;     // inside the region
    std::int32_t in_frame = 0;  // inside the frame: what a sample is averaged over
  };
  struct Source {  // what a plane row's samples are made of
    const std::uint8_t* first_row = nullptr;
    const std::uint8_t* last_row = nullptr;
    std::int32_t count = 0;
    std::int32_t in_frame = 0;
    friend bool operator==(const Source&, const Source&) = default;
  };

  void fill_row(const Plane& plane, const BlendRegion& region, Rows rows, std::int32_t span_begin);
  void fill_samples(const Plane& plane, const BlendRegion& region, Rows rows, std::int32_t from, std::int32_t to,
                    std::int32_t span_begin);

  YuvWeights weights_;
  GstVideoFormat format_ = GST_VIDEO_FORMAT_UNKNOWN;
  YuvSampleCache* cache_ = nullptr;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::vector<Plane> planes_;
  std::vector<std::uint8_t> values_;
  std::vector<std::uint8_t> alphas_;
};

}  // namespace tandor::engine::overlay
