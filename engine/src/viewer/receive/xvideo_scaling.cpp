/*
 * Works out how far a picture should be enlarged before the sink and keeps a caps filter at that
 * size. A probe on the scaler's sink pad reads picture and window sizes from the shared overlay
 * state with each buffer, computes the fitted size and writes new caps when the enlargement
 * changes. The overlay's lock is released before the follower's own is taken, so the two are never
 * held together here.
 */
#include "engine/src/viewer/receive/xvideo_scaling.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/src/gst/gst_ptr.hpp"

namespace tandor::engine::viewer {
namespace {

// Down to even pixels, which every chroma layout takes; never past the window.
std::int32_t even(double v) { return std::max<std::int32_t>(2, static_cast<std::int32_t>(std::floor(v / 2 + 1e-6)) * 2); }

struct SizeFollower {
  std::shared_ptr<overlay::OverlayState> state;
  GstPtr<GstElement> filter;
  std::mutex mutex;              // real frames and the idle redraw's copies come on different threads
  std::optional<std::optional<PictureSize>> applied;
};

std::optional<PictureSize> wanted(overlay::OverlayState& s) {
  std::lock_guard lock(s.mutex);
  const bool display = s.display_size_valid;
  const PictureSize picture{static_cast<std::int32_t>(display ? s.display_width : s.frame_width),
                            static_cast<std::int32_t>(display ? s.display_height : s.frame_height)};
  return xvideo_input_size(picture, {static_cast<std::int32_t>(s.window_width), static_cast<std::int32_t>(s.window_height)});
}

// Without a size the caps name only the media type, leaving width and height open. The caller owns
// the returned reference.
GstCaps* caps_for(const std::optional<PictureSize>& size) {
  if (!size) return gst_caps_new_empty_simple("video/x-raw");
  return gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, size->width, "height", G_TYPE_INT, size->height,
                             "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
}

GstPadProbeReturn on_frame(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto& follower = *static_cast<SizeFollower*>(data);
  const std::optional<PictureSize> size = wanted(*follower.state);
  // Held until the caps are set, so `applied` and the filter change together when two threads
  // bring frames.
  std::lock_guard lock(follower.mutex);
  if (follower.applied == size) return GST_PAD_PROBE_OK;
  follower.applied = size;
  // Setting the filter asks the scaler to negotiate again, before it handles this frame.
  GstCaps* caps = caps_for(size);
  g_object_set(follower.filter.get(), "caps", caps, nullptr);
  gst_caps_unref(caps);
  return GST_PAD_PROBE_OK;
}

void destroy_follower(gpointer data) { delete static_cast<SizeFollower*>(data); }

}  // namespace

std::optional<PictureSize> xvideo_input_size(PictureSize picture, PictureSize window) {
  if (picture.width <= 0 || picture.height <= 0 || window.width <= 0 || window.height <= 0) return std::nullopt;
  // The smaller ratio keeps the whole picture inside: 640x360 in 1920x1000 gives min(3, 2.78), so
  // 1777.8x1000, which becomes 1776x1000.
  const double scale = std::min(static_cast<double>(window.width) / picture.width,
                                static_cast<double>(window.height) / picture.height);
  if (scale <= 1.0) return std::nullopt;
  const PictureSize fitted{even(picture.width * scale), even(picture.height * scale)};
  // Rounding can undo a tiny enlargement: 640x360 in 641x361 comes back to 640x360, which needs no
  // scaling.
  if (fitted.width <= picture.width && fitted.height <= picture.height) return std::nullopt;
  return fitted;
}

Status follow_window_size(GstElement* scaler, GstElement* size_filter, std::shared_ptr<overlay::OverlayState> state) {
  if (!state) return fail("the window size is not known to the video branch");
  GstPtr<GstPad> pad = adopt(gst_element_get_static_pad(scaler, "sink"));
  if (!pad) return fail("video scaler has no sink pad");
  // The probe carries this raw pointer, and `destroy_follower` frees it when the probe goes.
  auto* follower = new SizeFollower{std::move(state), share(size_filter), {}, {}};
  if (gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, on_frame, follower, destroy_follower) == 0) {
    return fail("could not follow the window's size");
  }
  return {};
}

}  // namespace tandor::engine::viewer
