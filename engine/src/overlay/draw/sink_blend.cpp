/*
 * Links the draw, which leaves a composition in the shared hand-off, with a probe on the sink's
 * pad, which blends it into each buffer passing by. Blending needs the frame layout from a CAPS
 * event, so buffers before usable caps pass unchanged. The hand-off's mutex is released before the
 * probe's own is taken, so a draw does not wait for a blend to end.
 */
#include "engine/src/overlay/draw/sink_blend.hpp"

#include <gst/video/video.h>

#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/overlay/composition/composition_blend.hpp"

namespace tandor::engine::overlay {
namespace {

// Owned by the pad's probe and deleted by destroy_probe when that is removed.
struct SinkProbe {
  SinkProbe(std::shared_ptr<OverlayHandoff> h, std::shared_ptr<std::atomic<bool>> p)
      : handoff(std::move(h)), presented(std::move(p)) {}
  std::shared_ptr<OverlayHandoff> handoff;
  std::shared_ptr<std::atomic<bool>> presented;
  // Real frames and the idle redraw's copies reach the sink on different threads, one at a time.
  std::mutex mutex;
  GstVideoInfo info{};
  bool have_info = false;
  BlendCache cache;
};

void on_caps(SinkProbe& probe, GstEvent* event) {
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  std::lock_guard lock(probe.mutex);
  // Caps that do not describe raw video switch blending off until usable ones arrive.
  probe.have_info = caps && gst_video_info_from_caps(&probe.info, caps);
}

void on_buffer(SinkProbe& probe, GstPadProbeInfo* info) {
  CompositionPtr composition;
  float width = 0;
  float height = 0;
  {
    std::lock_guard lock(probe.handoff->mutex);
    // Takes a share of its own, so a draw may replace the hand-off's composition while this one is
    // being blended.
    composition = share_mini(probe.handoff->composition.get());
    width = probe.handoff->frame_width;
    height = probe.handoff->frame_height;
  }
  std::lock_guard lock(probe.mutex);
  if (composition && probe.have_info) {
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    // gst_buffer_make_writable uses up the old reference and may return a different buffer, so the
    // probe info must carry the result on to the sink.
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstVideoFrame frame;
    if (gst_video_frame_map(&frame, &probe.info, buffer, GST_MAP_READWRITE)) {
      blend_composition_into_frame(frame, composition.get(), width, height, probe.cache);
      gst_video_frame_unmap(&frame);
    }

  }
  // Raised even when nothing was blended: it tells only that a frame has reached the sink.
  probe.presented->store(true);
}

GstPadProbeReturn on_probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& probe = *static_cast<SinkProbe*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    on_buffer(probe, info);
  } else if (GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info); event && GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
    on_caps(probe, event);
  }
  return GST_PAD_PROBE_OK;
}

void destroy_probe(gpointer data) { delete static_cast<SinkProbe*>(data); }

}  // namespace

bool hand_over_composition(OverlayHandoff& handoff, CompositionPtr& composition, float frame_width, float frame_height) {
  std::lock_guard lock(handoff.mutex);
  // The composition is moved only past this point, so on false the caller still has it to blend.
  if (!handoff.at_sink) return false;
  handoff.composition = std::move(composition);
  handoff.frame_width = frame_width;
  handoff.frame_height = frame_height;
  return true;
}

Status blend_overlay_at_sink(GstElement* sink, std::shared_ptr<OverlayHandoff> handoff,
                             std::shared_ptr<std::atomic<bool>> presented) {
  GstPtr<GstPad> pad = adopt(gst_element_get_static_pad(sink, "sink"));
  if (!pad) return fail("video sink has no sink pad");
  auto* probe = new SinkProbe(handoff, std::move(presented));
  const gulong id = gst_pad_add_probe(
      pad.get(), static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), on_probe,
      probe, destroy_probe);
  if (id == 0) return fail("could not blend the controls at the video sink");
  std::lock_guard lock(handoff->mutex);
  // Raised only once the probe is in place; earlier, draws would leave compositions that nothing
  // blends.
  handoff->at_sink = true;
  return {};
}

}  // namespace tandor::engine::overlay
