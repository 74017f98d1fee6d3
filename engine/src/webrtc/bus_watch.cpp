/*
 * Handles a pipeline's bus messages at the moment they are posted and turns them into log lines,
 * media events, stage changes and failures on a channel. The handler runs on whichever thread
 * posts, often a streaming thread, so latency work is passed on to another one. Its state lives on
 * the heap and belongs to the bus, which frees it when the handler is replaced or the bus goes
 * away. The two pad probes own their context in the same way: one keeps progress counters, the
 * other reports the first frame and leaves.
 */
#include "engine/src/webrtc/bus_watch.hpp"

#include <fmt/format.h>


#include "common/clock.hpp"
#include "common/json/value.hpp"
#include "common/output.hpp"
#include "common/unicode.hpp"
#include "engine/src/gst/gobject_context.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/media_diagnostics/writer/events.hpp"

namespace tandor::engine::webrtc {

namespace {

// Several threads can post at once and no lock is taken here, so the fields are set in the
// constructor and not written afterwards.
struct BusState {
  BusState(std::string role_text, async::UnboundedSender<PipelineFailure> failures_sender, GstElement* pipeline,
           std::shared_ptr<StageEventSink> stage_tracker)
      : role(std::move(role_text)), failures(std::move(failures_sender)), tracker(std::move(stage_tracker)) {
    g_weak_ref_init(&pipeline_ref, pipeline);
  }
  // GLib keeps the address of an initialised GWeakRef, so a BusState must stay where it was built;
  // a copy would hold a reference GLib knows nothing about.
  BusState(const BusState&) = delete;
  BusState& operator=(const BusState&) = delete;
  ~BusState() { g_weak_ref_clear(&pipeline_ref); }

  std::string role;
  async::UnboundedSender<PipelineFailure> failures;
  // Weak: the bus belongs to the pipeline, and a strong reference would keep both alive.
  GWeakRef pipeline_ref;
  // May be null; on_error then skips the window check and has only the message text to recognise a
  // closed window.
  std::shared_ptr<StageEventSink> tracker;
};

struct ParsedMessage {
  std::string message;
  std::string debug;
};

using ParseFunction = void (*)(GstMessage*, GError**, gchar**);

// The parse function hands over both the error and the debug string. Their texts are copied before
// either is freed, and a missing one becomes an empty string.
ParsedMessage parse_message(GstMessage* message, ParseFunction parse) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  parse(message, &error, &debug);
  GErrorPtr owned(error);
  ParsedMessage parsed{error != nullptr && error->message != nullptr ? error->message : "",
                       debug != nullptr ? debug : ""};
  g_free(debug);
  return parsed;
}

std::string source_path(GstMessage* message) {
  if (GST_MESSAGE_SRC(message) == nullptr) return {};
  gchar* path = gst_object_get_path_string(GST_MESSAGE_SRC(message));
  std::string text = path != nullptr ? path : "";
  g_free(path);
  return text;
}

void on_error(const BusState& state, GstMessage* message) {
  // Closing the viewer window ends playback on purpose; it is no failure.
  if (state.tracker && !state.tracker->window_open()) return;
  ParsedMessage parsed = parse_message(message, gst_message_parse_error);
  // The closed-window text also counts as an intended end, which covers a null tracker and one
  // that still reports the window as open.
  if (parsed.message.find("Output window was closed") != std::string::npos) return;
  std::string path = source_path(message);
  std::string text = pipeline_error_text(path, parsed.message, parsed.debug);
  output::err_line(fmt::format("[{}] ERROR: {}", state.role, text));
  // The stage event is raised before the failure is sent, so whoever receives the failure acts
  // after it.
  advance_stage(state.tracker, StageEvent::PlaybackFailed);
  // `path` may be moved only here, because the report text above was built from it.
  state.failures.send(PipelineFailure{std::move(path), std::move(text)});
}

void on_warning(const BusState& state, GstMessage* message) {
  ParsedMessage parsed = parse_message(message, gst_message_parse_warning);
  output::err_line(fmt::format("[{}] warning: {} ({})", state.role, unicode::replace_control_characters(parsed.message),
                               unicode::replace_control_characters(parsed.debug)));
}

// Runs on a GStreamer thread after on_latency has returned. `data` is this call's own copy of the
// role, so it stays valid even if the bus state has been freed meanwhile.
void on_latency_message(GstElement* pipeline, gpointer data) {
  const auto& role = *static_cast<std::string*>(data);
  if (gst_bin_recalculate_latency(GST_BIN(pipeline))) {
    emit_media_event("pipeline-latency-recalculated", role, json::Value::object());
  } else {
    output::err_line(fmt::format("[{}] warning: could not recalculate latency: Failed to recalculate latency", role));
  }
}

void on_latency(BusState& state) {
  // Gives a strong reference, or null once the pipeline is being destroyed. GstPtr releases it on
  // return; the asynchronous call holds its own.
  auto pipeline = GstPtr<GstElement>(static_cast<GstElement*>(g_weak_ref_get(&state.pipeline_ref)));
  if (!pipeline) return;
  // Recalculating takes the pipeline's locks, which the posting thread may hold.
  gst_element_call_async(pipeline.get(), on_latency_message, new std::string(state.role),
                         destroy_context<std::string>);
}

GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer data) {
  auto& state = *static_cast<BusState*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
      output::out_line(fmt::format("[{}] end of stream", state.role));
      emit_media_event("pipeline-eos", state.role, json::Value::object());
      break;
    case GST_MESSAGE_ERROR:
      on_error(state, message);
      break;
    case GST_MESSAGE_WARNING:
      on_warning(state, message);
      break;
    case GST_MESSAGE_LATENCY:
      on_latency(state);
      break;
    default:
      break;
  }
  // A dropped message never enters the bus queue, which would otherwise grow because nothing here
  // pops it.
  return GST_BUS_DROP;
}

// Runs on the streaming thread, so it only touches atomics. A buffer 250.9 ms after
// `capture_start` stores 250. Returning OK lets the buffer pass and keeps the probe for the next
// one.
GstPadProbeReturn capture_progress_probe(GstPad*, GstPadProbeInfo*, gpointer data) {
  const auto& counters = *static_cast<CaptureRateCounters*>(data);
  counters.last_frame_ms->store(elapsed_millis(counters.capture_start, std::chrono::steady_clock::now()));
  counters.captured_frames->fetch_add(1);
  return GST_PAD_PROBE_OK;
}

}  // namespace

std::string pipeline_error_text(std::string_view path, std::string_view message, std::string_view debug) {
  // GStreamer's debug texts span lines; each report must stay one line.
  return fmt::format("GStreamer error from {}: {} ({})", unicode::replace_control_characters(path),
                     unicode::replace_control_characters(message), unicode::replace_control_characters(debug));
}

Result<BusHandler> install_bus_handler(GstElement* pipeline, std::string role, std::shared_ptr<StageEventSink> tracker) {
  auto bus = adopt(gst_element_get_bus(pipeline));
  if (!bus) return fail("pipeline has no bus");
  auto channel = async::make_unbounded<PipelineFailure>();
  // The sender is copied because the original is moved out in the return; both feed the one
  // receiver. Allocating only after the bus check means the early return has nothing to free.
  auto* state = new BusState(std::move(role), channel.sender, pipeline, std::move(tracker));
  // GStreamer refuses to replace a handler that is set; clearing it first frees the old state.
  gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
  // From here the bus owns `state` and deletes it through destroy_context.
  gst_bus_set_sync_handler(bus.get(), on_bus_message, state, destroy_context<BusState>);
  return BusHandler{std::move(channel.sender), std::move(channel.receiver)};
}

namespace {

using FirstFrameTracker = std::shared_ptr<StageEventSink>;

GstPadProbeReturn preview_first_frame_probe(GstPad*, GstPadProbeInfo*, gpointer data) {
  advance_stage(*static_cast<FirstFrameTracker*>(data), StageEvent::FirstVideoFrame);
  // Removal also frees the tracker pointer behind `data`, so nothing may use it after this. The
  // buffer itself still flows on.
  return GST_PAD_PROBE_REMOVE;
}

}  // namespace

void install_preview_first_frame_probe(GstPad* pad, std::shared_ptr<StageEventSink> tracker) {
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, preview_first_frame_probe, new FirstFrameTracker(std::move(tracker)),
                    destroy_context<FirstFrameTracker>);
}

// The copied counters share their atomics with the caller through shared_ptr, so the caller sees
// each update and the values live as long as the probe needs them.
void install_capture_progress_probe(GstPad* pad, const CaptureRateCounters& counters) {
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, capture_progress_probe, new CaptureRateCounters(counters),
                    destroy_context<CaptureRateCounters>);
}

}  // namespace tandor::engine::webrtc
