/*
 * Checks the overlay element for a sink pad and lets a sink's presentation signal raise an atomic
 * flag shared with the overlay state.
 */
#include "engine/src/overlay/video_overlay.hpp"

#include <atomic>

#include "engine/src/gst/gobject_context.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/media/gst_properties.hpp"

namespace tandor::engine::overlay {

Status install_video_overlay(GstElement* overlay, const viewer::PlaybackWindowHandles&) {
  if (!adopt(gst_element_get_static_pad(overlay, "sink"))) return fail("overlay has no sink pad");
  // The draw and caps handlers, the last-frame probe and the idle redraw are connected here later.
  return {};
}

namespace {

// Shares only the flag, so the signal connection does not keep the whole overlay state alive.
struct PresentContext {
  std::shared_ptr<std::atomic<bool>> presented;
};

void on_present(GstElement*, GstObject*, gpointer, gpointer data) {
  // An atomic store, so the handler needs no overlay lock on whichever thread emits the signal.
  static_cast<PresentContext*>(data)->presented->store(true);
}

}  // namespace

void hook_sink_present(GstElement* sink, const std::shared_ptr<OverlayState>& state) {
  if (!state || !has_property(G_OBJECT(sink), "emit-present")) return;
  g_object_set(sink, "emit-present", TRUE, nullptr);
  // The connection takes over the context, since the handler needs it after this function returns.
  connect_with_context(sink, "present", G_CALLBACK(on_present),
                       std::make_unique<PresentContext>(PresentContext{state->presented}));
}

}  // namespace tandor::engine::overlay
