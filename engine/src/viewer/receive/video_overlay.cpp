/*
 * Connects the overlay element of a video branch to the window's shared `OverlayState`. Caps
 * changes update the sizes in that state and may send the window a message, and each draw turns
 * the state into a composition. The draw handler first offers the composition to an
 * `OverlayHandoff`, and gives it to the element when the offer is not taken.
 * `install_video_overlay` stores that handoff on the element, and `present_overlay_at_sink` looks
 * it up there, so install has to come first.
 */
#include "engine/src/viewer/receive/video_overlay.hpp"

#include "common/output.hpp"
#include "engine/src/gst/gobject_context.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/overlay/composition/overlay_rectangles.hpp"
#include "engine/src/overlay/draw/idle_redraw.hpp"
#include "engine/src/overlay/draw/overlay_caps.hpp"
#include "engine/src/overlay/draw/overlay_frame.hpp"
#include "engine/src/overlay/draw/sink_blend.hpp"

namespace tandor::engine::viewer {

using namespace overlay;

namespace {

struct CapsContext {
  std::shared_ptr<OverlayState> state;
  std::shared_ptr<ViewerWindowRecord> window;
};

struct DrawContext {
  std::shared_ptr<OverlayState> state;
  CompositionPtr fallback;
  std::shared_ptr<OverlayHandoff> handoff;
};

constexpr const char* kHandoffKey = "tandor-overlay-handoff";

// The state's lock is released before the window's is taken, so the two are not held together and
// no lock order arises between them. A message goes out only if applying the caps yields a size
// and the window can still receive it.
void on_overlay_caps_changed(GstElement*, GstCaps* caps, guint, guint, gpointer data) {
  auto* context = static_cast<CapsContext*>(data);
  const std::optional<OverlayCapsFacts> facts = read_overlay_caps(caps);
  if (!facts || !context->state) return;
  std::optional<DisplaySize> size;
  {
    std::lock_guard lock(context->state->mutex);
    size = apply_overlay_caps(*context->state, *facts, system_clock().monotonic_now());
  }
  if (!size || !context->window) return;
  std::lock_guard lock(context->window->mutex);
  if (context->window->window && context->window->deliver_with) {
    context->window->deliver_with(WindowMessage::VideoSize, {size->width, size->height, false}, false);
  }
}

// Runs for each frame with the state locked throughout, which is why other threads that need this
// lock should hold it briefly. Without a composition of its own, the frame gets the prebuilt
// fallback.
GstVideoOverlayComposition* draw_overlay_frame(GstElement*, GstSample*, gpointer data) {
  auto* context = static_cast<DrawContext*>(data);
  OverlayState& state = *context->state;
  std::lock_guard lock(state.mutex);
  CompositionPtr composition = overlay_frame_composition(state, system_clock().monotonic_now(), context->fallback.get());
  if (!composition) composition = share_mini(context->fallback.get());
  const bool display = state.display_size_valid;
  // The size handed over is the display size once that is valid, and the decoded frame's size
  // until then.
  const auto width = static_cast<float>(display ? state.display_width : state.frame_width);
  const auto height = static_cast<float>(display ? state.display_height : state.frame_height);
  // With the sink blending, the decoded frame passes untouched.
  if (hand_over_composition(*context->handoff, composition, width, height)) return nullptr;
  // Ownership passes to the element that emitted the signal.
  return composition.release();
}

Status start_idle_redraw(GstElement* overlay, const PlaybackWindowHandles& handles) {
  register_overlay_redraw_meta();
  GstPtr<GstPad> pad = adopt(gst_element_get_static_pad(overlay, "sink"));
  if (!pad) return fail("overlay has no sink pad");
  Result<std::function<void()>> stop = start_overlay_idle_redraw(pad.get(), handles.overlay_state);
  if (!stop) return fail(std::move(stop.error()));
  // With no record to keep the stop function, nothing could end the redraw later, so it is ended
  // right away and this counts as success.
  if (!handles.redraw_worker) {
    (*stop)();
    return {};
  }
  std::function<void()> previous;
  {
    std::lock_guard lock(handles.redraw_worker->mutex);
    previous = std::exchange(handles.redraw_worker->stop, std::move(*stop));
  }
  // The replaced redraw is stopped after the lock is released, so a slow stop does not hold up
  // others using the record.
  if (previous) previous();
  return {};
}

}  // namespace

Status install_video_overlay(GstElement* overlay, const PlaybackWindowHandles& handles) {
  // Built before any handler is connected, so a failure here leaves the element untouched.
  CompositionPtr fallback = make_fallback_composition();
  if (!fallback) return fail("failed to build overlay fallback");
  if (!handles.overlay_state) return fail("overlay has no state to draw");
  connect_with_context(overlay, "caps-changed", G_CALLBACK(on_overlay_caps_changed),
                       std::make_unique<CapsContext>(CapsContext{handles.overlay_state, handles.window_record}));
  auto handoff = std::make_shared<OverlayHandoff>();
  // The element owns this heap copy of the pointer and destroys it when the element goes; the draw
  // context holds a second one to the same handoff.
  g_object_set_data_full(G_OBJECT(overlay), kHandoffKey, new std::shared_ptr<OverlayHandoff>(handoff),
                         destroy_context<std::shared_ptr<OverlayHandoff>>);
  connect_with_context(overlay, "draw", G_CALLBACK(draw_overlay_frame),
                       std::make_unique<DrawContext>(DrawContext{handles.overlay_state, std::move(fallback), handoff}));
  if (Status redraw = start_idle_redraw(overlay, handles); !redraw) {
    output::err_line("[window] idle overlay redraw unavailable: " + redraw.error().full());
  }
  return {};
}

Status present_overlay_at_sink(GstElement* overlay, GstElement* sink, const std::shared_ptr<OverlayState>& state) {
  auto* handoff = static_cast<std::shared_ptr<OverlayHandoff>*>(g_object_get_data(G_OBJECT(overlay), kHandoffKey));
  if (!handoff || !state) return fail("the overlay is not installed");
  return blend_overlay_at_sink(sink, *handoff, state->presented);
}

}  // namespace tandor::engine::viewer
