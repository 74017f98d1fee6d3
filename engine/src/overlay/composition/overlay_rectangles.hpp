#pragma once
// The one conversion from a drawn pixmap to a GStreamer overlay rectangle, and the transparent
// composition handed out whenever there is nothing else.

#include <gst/video/video-overlay-composition.h>

#include <memory>
#include <optional>
#include <vector>

#include "engine/src/overlay/raster/pixmap.hpp"

namespace tandor::engine::overlay {

struct MiniObjectUnref {
  void operator()(void* object) const {
    if (object) gst_mini_object_unref(GST_MINI_OBJECT_CAST(object));
  }
};
template <class T>
using MiniPtr = std::unique_ptr<T, MiniObjectUnref>;

using RectanglePtr = MiniPtr<GstVideoOverlayRectangle>;
using CompositionPtr = MiniPtr<GstVideoOverlayComposition>;

// A new reference to an object we were only lent.
template <class T>
MiniPtr<T> share_mini(T* object) {
  if (object) gst_mini_object_ref(GST_MINI_OBJECT_CAST(object));
  return MiniPtr<T>(object);
}

struct RenderRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  friend bool operator==(const RenderRect&, const RenderRect&) = default;
};

// Where a placement in frame pixels lands: rounded corners, at least one pixel each way.
RenderRect render_rect_for(float x, float y, float w, float h);

// Consumes the pixmap: its bytes become the rectangle's pixels without a copy.
RectanglePtr pixmap_to_overlay_rectangle(Pixmap pixmap, float x, float y, float w, float h);

// One composition of the given rectangles in order; nothing for an empty list.
CompositionPtr composition_of(const std::vector<GstVideoOverlayRectangle*>& rectangles);

// One fully transparent pixel at (0, 0).
CompositionPtr make_fallback_composition();

}  // namespace tandor::engine::overlay
