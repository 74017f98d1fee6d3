#include "engine/src/preview/preview_pipeline.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "engine/src/gst/pipeline_helpers.hpp"
#include "engine/src/media/gst_properties.hpp"
#include "engine/src/record/record_command.hpp"
#include "engine/src/viewer/receive/video_receive_chain.hpp"
#include "engine/src/webrtc/bus_watch.hpp"

namespace tandor::engine::preview {
namespace {

constexpr std::string_view kRole = "preview";

// The source's conversion and scaling, where a frame needs them, run as the window's do.
void spread_over_a_few_cores(GstBin* bin) {
  GstIterator* elements = gst_bin_iterate_elements(bin);
  gst_iterator_foreach(
      elements, [](const GValue* item, gpointer) { viewer::use_a_few_cores(GST_ELEMENT(g_value_get_object(item))); },
      nullptr);
  gst_iterator_free(elements);
}

// A test pattern stamps its frames by their count, so one that falls behind the clock (the ball
// or snow at 1080p60 take most of a core, and less than a core is all a busy machine gives) never
// catches up: every later frame would be late, dropped by the sink or, on its word, before
// conversion, and the window would freeze. The preview shows each frame as it comes instead.
void show_every_frame_made(GstElement* sink) {
  viewer::set_int64_if_present(sink, "max-lateness", -1);
  viewer::set_bool_if_present(sink, "qos", false);
}

Result<GstPtr<GstElement>> source_bin(const PreviewStream& stream) {
  const std::string description = preview_source_description(stream);
  GError* raw = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), FALSE, &raw);
  GErrorPtr error(raw);
  if (!bin) {
    return fail(Error(error ? error->message : "parse failed").context("failed to build the preview source: " + description));
  }
  GstPtr<GstElement> owned = adopt(GST_ELEMENT(gst_object_ref_sink(bin)));
  spread_over_a_few_cores(GST_BIN(owned.get()));
  if (stream.image) {
    GstPtr<GstElement> file = adopt(gst_bin_get_by_name(GST_BIN(owned.get()), "image"));
    if (!file) return fail("preview image source is missing");
    g_object_set(file.get(), "location", preview_image_location(*stream.image).c_str(), nullptr);
  } else {
    GstPtr<GstElement> pattern = adopt(gst_bin_get_by_name(GST_BIN(owned.get()), "pattern"));
    if (!pattern) return fail("preview pattern source is missing");
    if (!set_enum_by_text(G_OBJECT(pattern.get()), "pattern", stream.pattern)) {
      return fail(Error(fmt::format("videotestsrc has no pattern \"{}\"", stream.pattern))
                      .context("failed to build the preview source: " + description));
    }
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
  const std::string picture = fmt::format("video/x-raw,format=BGRA,width={},height={}", s.width, s.height);
  const std::string rate = fmt::format("framerate={}/1", s.fps);
  // The Linux sinks take system memory, so a queue stands where a GPU upload would.
  const std::string upload = " ! queue name=upload";
  if (s.image) {
    // The path is the file source's property, never text of the description. The still is
    // converted and scaled once, then repeated at the stream's rate.
    return "filesrc name=image ! decodebin ! videoconvert ! videoscale ! " + picture +
           ",pixel-aspect-ratio=1/1 ! imagefreeze ! video/x-raw," + rate + upload;
  }
  // The pattern is the test source's property too (`source_bin`).
  return "videotestsrc name=pattern ! videoconvert ! videoscale ! " + picture + "," + rate +
         ",pixel-aspect-ratio=1/1" + upload;
}

Result<GstPtr<GstElement>> run_preview(const PreviewStream& stream, const viewer::PlaybackWindowHandles& window,
                                       bool connecting) {
  GstPtr<GstElement> pipeline = adopt(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  Result<GstPtr<GstElement>> bin = source_bin(stream);
  if (!bin) return fail(std::move(bin.error()));
  Result<std::vector<viewer::ReceiveElement>> display = viewer::make_window_display(window, kRole);
  if (!display) return fail(std::move(display.error()));
  show_every_frame_made(display->back().element.get());
  if (connecting) {
    Result<GstPtr<GstPad>> pad =
        require_element(get_static_pad(display->front().element.get(), "sink"), "overlay has no sink pad");
    if (!pad) return fail(std::move(pad.error()));
    webrtc::install_preview_first_frame_probe(pad->get(), std::make_shared<viewer::ConnectionStageTracker>(window.tracker()));
  }

  std::vector<GstElement*> chain{bin->get()};
  for (const viewer::ReceiveElement& e : *display) chain.push_back(e.element.get());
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
