/*
 * Turns drawn pixmaps into GStreamer overlay rectangles and gathers rectangles into a composition.
 * A pixmap's bytes move into a heap vector that a GstBuffer wraps, the placement is rounded to
 * whole pixels, and the rectangle then keeps the buffer, and with it the vector, alive. Failures
 * come back as null pointers, which callers must check.
 */
#include "engine/src/overlay/composition/overlay_rectangles.hpp"

#include <gst/video/video.h>

#include <cmath>
#include <limits>

namespace tandor::engine::overlay {
namespace {

// The limits are tested before the cast because converting a float outside the integer's range is
// undefined. INT32_MAX becomes 2147483648 as a float, hence >= and not >.
std::int32_t saturating_round(float v) {
  if (std::isnan(v)) return 0;
  const float r = std::round(v);
  if (r <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

std::uint32_t extent(std::int32_t from, std::int32_t to) {
  const std::int64_t d = std::int64_t{to} - from;
  return d < 1 ? 1u : static_cast<std::uint32_t>(std::min<std::int64_t>(d, std::numeric_limits<std::uint32_t>::max()));
}

void free_pixels(gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }

}  // namespace

// The size comes from the rounded edges, not from w and h, so neighbours that share an edge meet
// without a gap: x 0.4 and w 1.2 give edges 0 and 2, a width of 2.
RenderRect render_rect_for(float x, float y, float w, float h) {
  const std::int32_t rx = saturating_round(x);
  const std::int32_t ry = saturating_round(y);
  return {rx, ry, extent(rx, saturating_round(x + w)), extent(ry, saturating_round(y + h))};
}

RectanglePtr pixmap_to_overlay_rectangle(Pixmap pixmap, float x, float y, float w, float h) {
  const std::uint32_t width = pixmap.width();
  const std::uint32_t height = pixmap.height();
  if (width == 0 || height == 0) return nullptr;
  GstVideoInfo info;
  if (!gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRA, width, height)) return nullptr;
  auto* pixels = new std::vector<std::uint8_t>(pixmap.take_bgra());
  if (pixels->size() < GST_VIDEO_INFO_SIZE(&info)) {
    delete pixels;
    return nullptr;
  }
  GstBuffer* buffer =
      gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, pixels->data(), pixels->size(), 0, pixels->size(), pixels,
                                  free_pixels);
  gst_buffer_add_video_meta(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_BGRA, width, height);
  const RenderRect r = render_rect_for(x, y, w, h);
  GstVideoOverlayRectangle* rectangle = gst_video_overlay_rectangle_new_raw(
      buffer, r.x, r.y, r.width, r.height, GST_VIDEO_OVERLAY_FORMAT_FLAG_PREMULTIPLIED_ALPHA);
  // The rectangle holds its own reference, so ours is dropped here; free_pixels runs once the last
  // one goes.
  gst_buffer_unref(buffer);
  return RectanglePtr(rectangle);
}

// The composition takes its own references, so the caller still owns the rectangles it passes;
// later ones lie over earlier ones.
CompositionPtr composition_of(const std::vector<GstVideoOverlayRectangle*>& rectangles) {
  if (rectangles.empty()) return nullptr;
  GstVideoOverlayComposition* composition = gst_video_overlay_composition_new(rectangles.front());
  for (std::size_t i = 1; i < rectangles.size(); ++i) gst_video_overlay_composition_add_rectangle(composition, rectangles[i]);
  return CompositionPtr(composition);
}

CompositionPtr make_fallback_composition() {
  std::optional<Pixmap> pixel = Pixmap::create(1, 1);
  if (!pixel) return nullptr;
  RectanglePtr rectangle = pixmap_to_overlay_rectangle(std::move(*pixel), 0, 0, 1, 1);
  if (!rectangle) return nullptr;
  return composition_of({rectangle.get()});
}

}  // namespace tandor::engine::overlay
