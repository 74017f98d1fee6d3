#include "engine/src/preview/preview_pipeline.hpp"

#include <gst/video/videooverlay.h>

#include <fmt/format.h>

#include <algorithm>

#include "engine/src/main/pipeline_helpers.hpp"
#include "engine/src/overlay/video_overlay.hpp"
#include "engine/src/record/record_command.hpp"
#include "engine/src/viewer/receive/video_receive_chain.hpp"
#include "engine/src/webrtc/bus_watch.hpp"

namespace tandor::engine::preview {
namespace {

constexpr std::string_view kRole = "preview";

Result<GstPtr<GstElement>> source_bin(const PreviewStream& stream) {
  const std::string description = preview_source_description(stream);
  GError* raw = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), FALSE, &raw);
  GErrorPtr error(raw);
  if (!bin) {
    return fail(Error(error ? error->message : "parse failed").context("failed to build the preview source: " + description));
  }
  GstPtr<GstElement> owned = adopt(GST_ELEMENT(gst_object_ref_sink(bin)));
  if (stream.image) {
    GstPtr<GstElement> file = adopt(gst_bin_get_by_name(GST_BIN(owned.get()), "image"));
    if (!file) return fail("preview image source is missing");
    g_object_set(file.get(), "location", preview_image_location(*stream.image).c_str(), nullptr);
  }
  GstPtr<GstElement> upload = adopt(gst_bin_get_by_name(GST_BIN(owned.get()), "upload"));
  GstPtr<GstPad> src = upload ? get_static_pad(upload.get(), "src") : nullptr;
  if (!src) return fail("preview upload output is missing");
  if (!gst_element_add_pad(owned.get(), gst_ghost_pad_new("src", src.get()))) return fail("could not add the preview output pad");
  return owned;
}

}  // namespace

std::string preview_image_location(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string preview_source_description(const PreviewStream& s) {
  std::string source;
  if (s.image) {
    // The path is the file source's property, never text of the description.
    source = "filesrc name=image ! decodebin ! imagefreeze";
  } else {
    source = "videotestsrc pattern=" + s.pattern;
  }
  // The Linux sinks take system memory, so a queue stands where a GPU upload would.
  return source + fmt::format(" ! videoconvert ! videoscale ! video/x-raw,format=BGRA,width={},height={},framerate={}/1,"
                              "pixel-aspect-ratio=1/1 ! queue name=upload",
                              s.width, s.height, s.fps);
}

Result<GstPtr<GstElement>> run_preview(const PreviewStream& stream, const viewer::PlaybackWindowHandles& window,
                                       bool connecting) {
  GstPtr<GstElement> pipeline = adopt(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  Result<GstPtr<GstElement>> bin = source_bin(stream);
  if (!bin) return fail(std::move(bin.error()));
  Result<viewer::ReceiveElement> overlay = viewer::make_video_overlay(kRole);
  if (!overlay) return fail(std::move(overlay.error()));
  if (Status installed = overlay::install_video_overlay(overlay->element.get(), window); !installed) {
    return fail(std::move(installed.error()));
  }
  if (connecting) {
    Result<GstPtr<GstPad>> pad = require_element(get_static_pad(overlay->element.get(), "sink"), "overlay has no sink pad");
    if (!pad) return fail(std::move(pad.error()));
    webrtc::install_preview_first_frame_probe(pad->get(), std::make_shared<viewer::ConnectionStageTracker>(window.tracker()));
  }
  Result<viewer::ReceiveElement> converter = viewer::make_video_converter(kRole);
  if (!converter) return fail(std::move(converter.error()));
  Result<viewer::ReceiveElement> sink = viewer::make_video_sink(kRole);
  if (!sink) return fail(std::move(sink.error()));
  if (!GST_IS_VIDEO_OVERLAY(sink->element.get())) return fail(sink->factory + " does not implement GstVideoOverlay");
  std::optional<std::uint64_t> handle = viewer::get_viewer_window_handle(*window.window_record);
  if (!handle) return fail("playback window is unavailable");
  gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink->element.get()), static_cast<guintptr>(*handle));
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink->element.get()), "force-aspect-ratio")) {
    g_object_set(sink->element.get(), "force-aspect-ratio", TRUE, nullptr);
  }
  if (Status blended = overlay::present_overlay_at_sink(overlay->element.get(), sink->element.get(), window.overlay_state);
      !blended) {
    return fail(std::move(blended.error()));
  }

  std::vector<GstElement*> chain{bin->get(), overlay->element.get(), converter->element.get()};
  GstPtr<GstElement> scaler;
  if (sink->factory == "ximagesink") {
    // ximagesink cannot scale; videoscale gives it the window's size.
    scaler = adopt(gst_element_factory_make("videoscale", nullptr));
    if (!scaler) return fail("videoscale missing");
    gst_object_ref_sink(scaler.get());
    chain.push_back(scaler.get());
  }
  chain.push_back(sink->element.get());
  for (GstElement* e : chain) {
    if (!gst_bin_add(GST_BIN(pipeline.get()), e)) return fail("could not add a preview element");
  }
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (!gst_element_link(chain[i - 1], chain[i])) return fail("could not link the preview chain");
  }
  return pipeline;
}

Status run_until_window_closed(GstElement* pipeline, const viewer::PlaybackWindowHandles& window) {
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    if (auto stopped = stop_pipeline(Error(std::string(kStateChangeError)), pipeline)) return fail(std::move(*stopped));
    return {};
  }
  viewer::request_window_reveal(window.tracker());
  GstPtr<GstBus> bus = adopt(gst_element_get_bus(pipeline));
  std::optional<Error> ended;
  while (window.window_record->open.load()) {
    GstMessage* message = gst_bus_timed_pop_filtered(bus.get(), 100 * GST_MSECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (!message) continue;
    const bool eos = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (!eos && window.window_record->open.load()) ended = bus_error(message);
    gst_message_unref(message);
    break;
  }
  if (auto stopped = stop_pipeline(std::move(ended), pipeline)) return fail(std::move(*stopped));
  return {};
}

}  // namespace tandor::engine::preview
