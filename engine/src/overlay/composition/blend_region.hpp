#pragma once
// What one layer lays on a target, once it is placed and its stretch resolved: premultiplied
// B, G, R, A pixels for one clipped rectangle of target pixels. The blend of each pixel format
// takes only this, so the layers are placed and stretched the same way for all of them.

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>

namespace tandor::engine::overlay {

struct BlendRegion {
  const std::uint8_t* first = nullptr;  // the pixel for (x0, y0)
  std::int32_t pixel_step = 4;          // 0: each row is one colour
  std::ptrdiff_t row_stride = 0;        // 0: every row is the first one
  std::int32_t x0 = 0;                  // target pixels [x0, x1) x [y0, y1), inside the target
  std::int32_t x1 = 0;
  std::int32_t y0 = 0;
  std::int32_t y1 = 0;
  std::uint32_t global = 255;  // the layer's weight, 1 to 255
  GstBuffer* source = nullptr;  // the layer's own pixels, which stay the same while it is shown; none for made-up strips

  const std::uint8_t* at(std::int32_t x, std::int32_t y) const {
    return first + static_cast<std::ptrdiff_t>(y - y0) * row_stride + static_cast<std::ptrdiff_t>(x - x0) * pixel_step;
  }
};

}  // namespace tandor::engine::overlay
