/*
 * Builds the elements that carry an incoming video RTP pad to a window or a file.
 * `build_video_receive_chain` picks a codec row by the pad's encoding name and makes the
 * depayloader, parser and decoder, then `window_tail` or `file_tail` supplies what follows the
 * decoder. Probes and settings are attached while the elements are still outside the pipeline. The
 * whole list enters it in one step at the end, so an earlier failure has nothing to take out. The
 * order of the list is the order of linking, with the sink last.
 */
#include "engine/src/viewer/receive/video_receive_chain.hpp"

#include <algorithm>
#include <thread>

#include <gst/video/videooverlay.h>

#include <array>
#include <charconv>
#include <memory>
#include <utility>
#include <vector>

#include "common/environment.hpp"
#include "common/output.hpp"
#include "engine/src/media/encoder_speed.hpp"
#include "engine/src/media/gst_properties.hpp"
#include "engine/src/viewer/receive/video_overlay.hpp"
#include "engine/src/viewer/receive/bounded_check.hpp"
#include "engine/src/viewer/receive/receive_pads.hpp"
#include "engine/src/viewer/receive/xvideo_scaling.hpp"

namespace tandor::engine::viewer {

namespace {

// The parser of a row serves twice: ahead of the decoder and, for a file, behind the encoder. The
// encoder in a row therefore has to produce the row's own codec.
constexpr std::array kVideoCodecs{
    VideoCodecRow{"H265", "rtph265depay", "h265parse", "avdec_h265", "x265enc"},
    VideoCodecRow{"H264", "rtph264depay", "h264parse", "avdec_h264", "x264enc"},
    VideoCodecRow{"AV1", "rtpav1depay", "av1parse", "av1dec", "av1enc"},
};

std::string unavailable(std::string_view factory) { return std::string(factory) + " is unavailable"; }

}  // namespace

// The match is exact and case-sensitive, so "h264" finds nothing.
std::optional<VideoCodecRow> video_codec_row(std::string_view encoding) {
  for (const VideoCodecRow& row : kVideoCodecs) {
    if (row.encoding == encoding) return row;
  }
  return std::nullopt;
}

// The software choice applies to AV1 shown in a window only; a file target keeps the row's decoder
// whatever the setting says. An unset option compares unequal and also keeps it.
std::string_view video_decoder_factory(const VideoCodecRow& row, bool window_target,
                                       const std::optional<std::string>& av1_decoder) {
  if (row.encoding == "AV1" && window_target && av1_decoder == "software") return "dav1ddec";
  return row.decoder;
}

// Accepts a whole number from 1 to 480 with one optional leading plus. "+60" gives 60, while "+",
// "59.94", "0" and "481" give nothing, and 4294967296 is refused by `from_chars` as out of range.
std::optional<std::uint32_t> parse_frame_rate_hint(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 1 || value > 480) return std::nullopt;
  return value;
}

namespace {

// Tries the XVideo sink for real, because an installed plugin says nothing about whether the
// display has a usable port. The attempt can block on the display, so it runs under a time limit.
std::string check_window_sink() {
  GstElement* made = gst_element_factory_make("xvimagesink", nullptr);
  if (made == nullptr) return "ximagesink";
  // The check's thread may outlive this call; it holds its own reference.
  std::shared_ptr<GstElement> probe(GST_ELEMENT(gst_object_ref_sink(made)), gst_object_unref);
  // READY opens the display and grabs an XVideo port; without one the plain X sink serves.
  bool usable = check_within(
      [probe] {
        bool ready = gst_element_set_state(probe.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
        // Returned to NULL whatever the outcome: this gives back the port, and an element must be
        // in NULL before its last reference goes.
        gst_element_set_state(probe.get(), GST_STATE_NULL);
        return ready;
      },
      kSinkCheckLimit, "video-sink-check");
  return usable ? "xvimagesink" : "ximagesink";
}

}  // namespace

// The static runs the check once per process, with concurrent first callers waiting for it. The
// answer then stays fixed, even if the display changes later.
std::string window_sink_factory() {
  static const std::string factory = check_window_sink();
  return factory;
}

Result<ReceiveElement> make_playout_queue(std::string_view role) {
  return make_receive_element(role, {.label = "video-playout-queue",
                                     .factory = "queue",
                                     .failure = "video presentation queue is unavailable",
                                     .settings = [](GstElement* e) {
                                       // Zero switches off the count limit, leaving 16 MB or 1.5
                                       // s, whichever is reached first. Time is the tighter one
                                       // below about 85 Mbit/s (16,000,000 x 8 / 1.5).
                                       set_uint_if_present(e, "max-size-buffers", 0);
                                       set_uint_if_present(e, "max-size-bytes", 16'000'000);
                                       set_uint64_if_present(e, "max-size-time", 1'500'000'000);
                                       // A full queue discards its oldest data and does not block
                                       // the thread that feeds it.
                                       set_enum_by_text(G_OBJECT(e), "leaky", "downstream");
                                     }});
}

Result<ReceiveElement> make_video_overlay(std::string_view role) {
  return make_receive_element(
      role, {.label = "video-overlay", .factory = "overlaycomposition", .failure = "overlaycomposition missing"});
}

// Converting or scaling a 1080p frame in software takes one core much of a 60 fps frame's time;
// a few cores keep up with room to spare.
void use_a_few_cores(GstElement* element) {
  // `hardware_concurrency` may return 0 when the count is unknown, which becomes 1 here; a
  // 16-thread machine gets 4.
  set_uint_if_present(element, "n-threads", std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

Result<ReceiveElement> make_video_converter(std::string_view role) {
  return make_receive_element(role, {.label = "video-converter",
                                     .factory = "videoconvert",
                                     .failure = unavailable("videoconvert"),
                                     .settings = use_a_few_cores});
}

// ximagesink cannot scale; it asks for its window's size, and this element gives it that. Before
// the XVideo sink it scales only up, to the size `follow_window_size` sets.
Result<ReceiveElement> make_video_scaler(std::string_view role) {
  return make_receive_element(
      role, {.label = "video-scaler", .factory = "videoscale", .failure = unavailable("videoscale"), .settings = use_a_few_cores});
}

void tune_video_sink(GstElement* sink) {
  // The sink joins a pipeline that is already receiving, before its first frame exists. Without
  // this its state change would wait for that frame.
  set_bool_if_present(sink, "async", false);
  set_bool_if_present(sink, "sync", true);
  set_bool_if_present(sink, "show-preroll-frame", false);
  // In nanoseconds, so 40 ms: a frame later than that is dropped, which is about 2.4 frame times
  // at 60 fps.
  set_int64_if_present(sink, "max-lateness", 40'000'000);
  set_bool_if_present(sink, "force-aspect-ratio", true);
}

Result<ReceiveElement> make_video_sink(std::string_view role) {
  std::string factory = window_sink_factory();
  return make_receive_element(
      role, {.label = "video-sink", .factory = factory, .failure = unavailable(factory), .settings = tune_video_sink});
}

// A re-encode that falls behind the stream drops whole decoded pictures here, the oldest first,
// rather than hold up the receive side, where every packet would wait in memory for it (and
// dropping packets instead would break the pictures still to come).
Result<ReceiveElement> make_file_queue(std::string_view role) {
  return make_receive_element(role, {.label = "video-file-queue",
                                     .factory = "queue",
                                     .failure = unavailable("queue"),
                                     .settings = [](GstElement* e) {
                                       // These are raw pictures, so the byte limit is usually met
                                       // first: a 1080p I420 frame takes 3,110,400 bytes, and 32
                                       // MB hold about ten of them, or a sixth of a second at 60
                                       // fps.
                                       set_uint_if_present(e, "max-size-buffers", 0);
                                       set_uint_if_present(e, "max-size-bytes", 32'000'000);
                                       set_uint64_if_present(e, "max-size-time", 1'000'000'000);
                                       set_enum_by_text(G_OBJECT(e), "leaky", "downstream");
                                     }});
}

// `factory` is captured by value because the settings need the name to choose the speed options.
// No `failure` text is given, so the creation error is reported alone.
Result<ReceiveElement> make_file_encoder(std::string_view role, const std::string& factory) {
  // Only encoders whose "bitrate" counts kbit/s are listed as file encoders. At their default
  // speed the software ones fall behind a live stream, and what waits for them piles up.
  return make_receive_element(role, {.label = "video-file-encoder",
                                     .factory = factory,
                                     .settings = [factory](GstElement* e) {
                                       // 25 Mbit/s, or roughly 11 GB for an hour of video.
                                       set_uint_if_present(e, "bitrate", 25000);
                                       apply_realtime_speed(e, factory);
                                     }});
}

Result<ReceiveElement> make_file_parser(std::string_view role, const std::string& factory) {
  return make_receive_element(role, {.label = "video-file-parser", .factory = factory});
}

Result<ReceiveElement> make_file_muxer(std::string_view role) {
  return make_receive_element(role, {.label = "video-file-muxer", .factory = "matroskamux"});
}

Result<ReceiveElement> make_file_sink(std::string_view role, const std::string& path) {
  // The location has to be in place before the element starts, since filesink opens its file then.
  // The path is captured by value, and `g_object_set` copies the string.
  return make_receive_element(role, {.label = "video-file-sink", .factory = "filesink", .settings = [path](GstElement* e) {
                                       g_object_set(e, "location", path.c_str(), nullptr);
                                     }});
}

// Must run before the sink starts, because a sink without a handle opens a window of its own. The
// handle is copied out under the lock, and the call into the sink is made after it is released.
Status set_window_handle(const ReceiveElement& sink, ViewerWindowRecord& record) {
  if (!GST_IS_VIDEO_OVERLAY(sink.element.get())) return fail(sink.factory + " does not implement GstVideoOverlay");
  std::optional<std::uint64_t> window;
  {
    std::lock_guard lock(record.mutex);
    window = record.window;
  }
  if (!window) return fail("playback window is unavailable");
  gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink.element.get()), static_cast<guintptr>(*window));
  return {};
}

// A capsfilter without caps lets everything through, so it imposes no size until
// `follow_window_size` sets one.
Result<ReceiveElement> make_window_size_filter(std::string_view role) {
  return make_receive_element(role, {.label = "video-window-size", .factory = "capsfilter", .failure = unavailable("capsfilter")});
}

// Returns overlay, converter, scaler, for XVideo the size filter, and the sink, in linking order.
// The elements are wired to each other before they are moved into the list; the moves hand over
// the pointers and leave the elements where they are.
Result<std::vector<ReceiveElement>> make_window_display_into(const PlaybackWindowHandles& handles, std::string_view role,
                                                             ReceiveElement sink, WindowSink kind) {
  Result<ReceiveElement> overlay = make_video_overlay(role);
  if (!overlay) return fail(std::move(overlay.error()));
  if (Status installed = install_video_overlay(overlay->element.get(), handles); !installed)
    return fail(std::move(installed.error()));
  Result<ReceiveElement> converter = make_video_converter(role);
  if (!converter) return fail(std::move(converter.error()));
  Result<ReceiveElement> scaler = make_video_scaler(role);
  if (!scaler) return fail(std::move(scaler.error()));
  // Has to follow `install_video_overlay`, which stores the handoff that this looks up on the
  // overlay element.
  if (Status blended = present_overlay_at_sink(overlay->element.get(), sink.element.get(), handles.overlay_state);
      !blended)
    return fail(std::move(blended.error()));
  std::vector<ReceiveElement> elements;
  elements.push_back(std::move(*overlay));
  elements.push_back(std::move(*converter));
  // The XVideo sink scales by itself, so its scaler needs a size from the filter behind it.
  // ximagesink proposes its window's size during negotiation and needs no filter.
  if (kind == WindowSink::XVideo) {
    Result<ReceiveElement> size = make_window_size_filter(role);
    if (!size) return fail(std::move(size.error()));
    if (Status followed = follow_window_size(scaler->element.get(), size->element.get(), handles.overlay_state); !followed)
      return fail(std::move(followed.error()));
    elements.push_back(std::move(*scaler));
    elements.push_back(std::move(*size));
  } else {
    elements.push_back(std::move(*scaler));
  }
  // The sink stays last: `window_tail` takes the back of the list for its probes.
  elements.push_back(std::move(sink));
  return elements;
}

// `handles.window_record` must not be null here. The window handle is set first, so a missing
// window fails before the other elements are made.
Result<std::vector<ReceiveElement>> make_window_display(const PlaybackWindowHandles& handles, std::string_view role) {
  Result<ReceiveElement> sink = make_video_sink(role);
  if (!sink) return fail(std::move(sink.error()));
  if (Status handle = set_window_handle(*sink, *handles.window_record); !handle) return fail(std::move(handle.error()));
  const WindowSink kind = sink->factory == "xvimagesink" ? WindowSink::XVideo : WindowSink::XImage;
  return make_window_display_into(handles, role, std::move(*sink), kind);
}

namespace {

// Returning REMOVE lets this first buffer through and takes the probe off, so the stage is
// reported once. GStreamer then calls `release_tracker` on the copy.
GstPadProbeReturn report_first_frame(GstPad*, GstPadProbeInfo* info, gpointer data) {
  if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) == 0) return GST_PAD_PROBE_OK;
  advance_connection_stage(*static_cast<ConnectionStageTracker*>(data), webrtc::StageEvent::FirstVideoFrame);
  return GST_PAD_PROBE_REMOVE;
}

void release_tracker(gpointer data) { delete static_cast<ConnectionStageTracker*>(data); }

}  // namespace

// The probe gets its own copy of the tracker, since it can fire long after this call and on a
// streaming thread.
Status install_first_frame_probe(GstPad* decoder_src, const ConnectionStageTracker& tracker) {
  auto* copy = new ConnectionStageTracker(tracker);
  gulong id = gst_pad_add_probe(decoder_src, GST_PAD_PROBE_TYPE_BUFFER, report_first_frame, copy, release_tracker);
  if (id == 0) return fail("could not watch for the first decoded video frame");
  return {};
}

namespace {

// The hint comes from the session description, which webrtcbin passes on as an "a-framerate" caps
// field. `text` points into the caps, so it is parsed while `caps` still holds them.
std::optional<std::uint32_t> frame_rate_hint(GstPad* pad) {
  CapsPtr caps(gst_pad_get_current_caps(pad));
  if (!caps || gst_caps_get_size(caps.get()) == 0) return std::nullopt;
  const char* text = gst_structure_get_string(gst_caps_get_structure(caps.get(), 0), "a-framerate");
  if (text == nullptr) return std::nullopt;
  return parse_frame_rate_hint(text);
}

struct Tail {
  std::vector<ReceiveElement> elements;
};

Result<Tail> window_tail(const PlaybackWindowHandles& handles, std::optional<std::uint32_t> hint,
                         const std::shared_ptr<MediaProgressCounters>& progress,
                         const std::shared_ptr<PlayoutSync>& sync, const std::string& role) {
  // A missing hint leaves the state's frame rate as it was.
  if (hint && handles.overlay_state) {
    std::lock_guard lock(handles.overlay_state->mutex);
    handles.overlay_state->frame_rate = static_cast<double>(*hint);
  }
  Result<std::vector<ReceiveElement>> display = make_window_display(handles, role);
  if (!display) return fail(std::move(display.error()));
  // A borrowed pointer: the list keeps the sink alive, and moving the list into the tail below
  // does not move the element.
  GstElement* sink = display->back().element.get();
  if (Status timed = install_playback_timing_probe(sync, sink, false, role); !timed)
    return fail(std::move(timed.error()));
  // Progress counting is optional, unlike the timing probe above, whose failure ends the build.
  if (progress) {
    if (Status probed = probe_pad(sink, "sink", "video sink has no sink pad", MediaStage::VideoSinkInput, progress);
        !probed)
      return fail(std::move(probed.error()));
  }
  Tail tail;
  tail.elements = std::move(*display);
  return tail;
}

// The target's encoder takes the place of the row's, but the parser still comes from the row. With
// an H264 row, an override must therefore also produce H264.
Result<Tail> file_tail(const FileTarget& target, const VideoCodecRow& row, const std::string& role) {
  std::string encoder_factory = target.encoder.value_or(std::string(row.file_encoder));
  Result<ReceiveElement> queue = make_file_queue(role);
  if (!queue) return fail(std::move(queue.error()));
  Result<ReceiveElement> encoder = make_file_encoder(role, encoder_factory);
  if (!encoder) return fail(std::move(encoder.error()));
  Result<ReceiveElement> parser = make_file_parser(role, std::string(row.parser));
  if (!parser) return fail(std::move(parser.error()));
  Result<ReceiveElement> muxer = make_file_muxer(role);
  if (!muxer) return fail(std::move(muxer.error()));
  Result<ReceiveElement> sink = make_file_sink(role, target.path);
  if (!sink) return fail(std::move(sink.error()));
  Tail tail;
  tail.elements.push_back(std::move(*queue));
  tail.elements.push_back(std::move(*encoder));
  tail.elements.push_back(std::move(*parser));
  tail.elements.push_back(std::move(*muxer));
  tail.elements.push_back(std::move(*sink));
  return tail;
}

Result<ReceiveElement> make_codec_element(std::string_view role, std::string_view label, std::string_view factory,
                                          std::function<void(GstElement*)> settings = {}) {
  return make_receive_element(role, {.label = label,
                                     .factory = std::string(factory),
                                     .failure = unavailable(factory),
                                     .settings = std::move(settings)});
}

}  // namespace

Status build_video_receive_chain(GstElement* pipeline, GstPad* pad, VideoReceiveTarget target,
                                 std::shared_ptr<MediaProgressCounters> progress, std::shared_ptr<PlayoutSync> sync,
                                 const std::string& role) {
  // Both lookups come before any element is made, so an unknown or unsupported encoding costs
  // nothing to refuse.
  std::optional<std::string> encoding = pad_encoding_name(pad);
  if (!encoding) return fail("video RTP pad has no encoding name");
  std::optional<VideoCodecRow> row = video_codec_row(*encoding);
  if (!row) return fail("unsupported video RTP encoding");
  const bool window = std::holds_alternative<PlaybackWindowHandles>(target);

  // After a loss the depayloader asks the sender for a keyframe and holds data back until one
  // comes, because pictures that refer to missing ones would decode with damage. Not each
  // depayloader has both properties, hence the tolerant setters.
  Result<ReceiveElement> depay = make_codec_element(role, "video-depayloader", row->depayloader, [](GstElement* e) {
    set_bool_if_present(e, "request-keyframe", true);
    set_bool_if_present(e, "wait-for-keyframe", true);
  });
  if (!depay) return fail(std::move(depay.error()));
  Result<ReceiveElement> parser = make_codec_element(role, "video-parser", row->parser);
  if (!parser) return fail(std::move(parser.error()));
  std::string_view decoder_factory = video_decoder_factory(*row, window, env_text("TANDOR_AV1_DECODER"));
  Result<ReceiveElement> decoder = make_codec_element(role, "video-decoder", decoder_factory, [](GstElement* e) {
    set_bool_if_present(e, "automatic-request-sync-points", true);
    set_bool_if_present(e, "discard-corrupted-frames", true);
  });
  if (!decoder) return fail(std::move(decoder.error()));

  std::optional<std::uint32_t> hint = frame_rate_hint(pad);
  // Fetched once and shared by the decoded-stage probe, the gap trace and the first-frame probe.
  GstPtr<GstPad> decoded = static_pad(decoder->element.get(), "src");
  if (!decoded) return fail("decoder has no src pad");
  if (progress) {
    if (Status s = probe_pad(depay->element.get(), "src", "depayloader has no src pad", MediaStage::Depay, progress); !s)
      return s;
    if (Status s = probe_pad(parser->element.get(), "src", "parser has no src pad", MediaStage::Parsed, progress); !s)
      return s;
    // Counting at the outputs of depayloader, parser and decoder shows where a stalled stream
    // stops: parsed rising while decoded stands still points at the decoder.
    install_stage_probe(decoded.get(), MediaStage::Decoded, progress);
    install_video_gap_trace(decoded.get(), role);
  }

  // A placeholder, since the result needs a value before the target is known; both branches below
  // replace it.
  Result<Tail> tail = fail("no target");
  if (window) {
    const auto& handles = std::get<PlaybackWindowHandles>(target);
    // Only a window advances the connection stage on its first frame; a file target carries no
    // tracker.
    if (Status s = install_first_frame_probe(decoded.get(), handles.tracker()); !s) return s;
    tail = window_tail(handles, hint, progress, sync, role);
  } else {
    tail = file_tail(std::get<FileTarget>(target), *row, role);
  }
  if (!tail) return fail(std::move(tail.error()));

  std::vector<ReceiveElement> elements;
  elements.push_back(std::move(*depay));
  elements.push_back(std::move(*parser));
  // In a window chain the queue sits between parser and decoder, so it buffers compressed data,
  // and decoding runs on the queue's thread, not on the one that receives. A file chain has its
  // queue behind the decoder instead.
  if (window) {
    Result<ReceiveElement> queue = make_playout_queue(role);
    if (!queue) return fail(std::move(queue.error()));
    elements.push_back(std::move(*queue));
  }
  elements.push_back(std::move(*decoder));
  // The tail's elements follow the decoder in their own order, giving for a window: depayloader,
  // parser, queue, decoder, overlay, converter, scaler and so on to the sink.
  for (ReceiveElement& e : tail->elements) elements.push_back(std::move(e));

  // The one step that touches the pipeline. The three names label the link and unblock operations
  // in the diagnostics.
  Status added = add_receive_elements(pipeline, pad, elements, role,
                                      {"link-video-receive-elements", "link-incoming-video-rtp-pad",
                                       "remove-incoming-video-block-probe"});
  if (!added) return added;
  // Printed once the branch is linked, which can be before any frame has been decoded.
  output::out_line("[webrtc] receiving video");
  return {};
}

}  // namespace tandor::engine::viewer
