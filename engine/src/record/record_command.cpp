/*
 * Records a capture source into a Matroska file for a set number of seconds and reports the file's
 * size. The command checks the source, chooses settings, builds the pipeline, runs it and then
 * looks at the file, stopping at the first step that fails. While the pipeline plays, the calling
 * thread polls its bus; afterwards the stream is ended and drained so that the muxer can complete
 * the file. An error from the run is set aside during that ending and handed to the stop step,
 * which is also used when the pipeline fails to start.
 */
#include "engine/src/record/record_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/output.hpp"
#include "engine/src/capture/capture_chain.hpp"
#include "engine/src/capture/capture_settings.hpp"
#include "engine/src/capture/capture_target.hpp"
#include "engine/src/gst/gstreamer_init.hpp"
#include "engine/src/gst/pipeline_helpers.hpp"
#include "engine/src/record/end_of_stream.hpp"
#include "platform/x11/display_loss.hpp"

namespace tandor::engine {
namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait on the bus, so also roughly how late the time limit, `stop_early` or a
// lost display can be noticed.
constexpr auto kBusPoll = std::chrono::milliseconds(200);
constexpr auto kDrainLimit = std::chrono::seconds(5);
constexpr auto kSettleLimit = std::chrono::seconds(2);
// The whole of the ending, however its steps went: with the receive side's join and the stop
// after it, a run is over within 10 s of its end.
constexpr auto kEndingLimit = std::chrono::milliseconds(5500);

struct MessageUnref {
  void operator()(GstMessage* message) const {
    if (message != nullptr) gst_message_unref(message);
  }
};
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;

// GstClockTime is unsigned: a negative duration has to become zero here, or it would turn into an
// enormous wait.
GstClockTime clock_time(Clock::duration duration) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  return ns > 0 ? static_cast<GstClockTime>(ns) : 0;
}

// Null when nothing arrived within `wait`. A popped message belongs to the caller, and MessagePtr
// releases it.
MessagePtr next_message(GstBus* bus, Clock::duration wait) {
  return MessagePtr(gst_bus_timed_pop_filtered(bus, clock_time(wait), GST_MESSAGE_ANY));
}

// Lets the muxer finish the file, until `deadline` at most; whatever the bus says now is not
// reported.
void drain(GstBus* bus, Clock::time_point deadline) {
  // The time left is worked out afresh on each pass, so a run of unrelated messages cannot stretch
  // the wait past the deadline.
  for (;;) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return;
    MessagePtr message = next_message(bus, left);
    if (!message) return;
    auto type = GST_MESSAGE_TYPE(message.get());
    if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) return;
  }
}

}  // namespace

std::optional<Error> run_bus_until(GstBus* bus, uint64_t seconds, const std::function<bool()>& stop_early) {
  auto start = Clock::now();
  for (;;) {
    // A lost display is the cause of whatever the X elements post after it.
    if (auto lost = x11::display_loss()) return lost;
    // Whole seconds, rounded down: with `seconds` at 3, a pass at 2.9 s reads 2 and goes on. With
    // `seconds` at 0 the function returns before taking any message.
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    if (static_cast<uint64_t>(elapsed) >= seconds) return std::nullopt;
    // An empty function is allowed and means no early stop; wait_bus_until_eos passes one.
    if (stop_early && stop_early()) return std::nullopt;
    MessagePtr message = next_message(bus, kBusPoll);
    if (!message) continue;
    if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS) return std::nullopt;
    if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
      // The display may have gone during the wait just above, so it is asked about again before
      // the element's error is taken as the cause.
      if (auto lost = x11::display_loss()) return lost;
      return bus_error(message.get());
    }
  }
}

void end_and_drain(GstElement* pipeline, GstBus* bus) {
  const auto ending = Clock::now();
  // Sending the end while a live pipeline is still on its way to PLAYING can deadlock against
  // its sink waiting in preroll; let a pending change finish first (bounded: a source that never
  // produced a frame leaves nothing waiting).
  gst_element_get_state(pipeline, nullptr, nullptr, clock_time(kSettleLimit));
  if (send_end_of_stream(pipeline) != EndOfStream::Sent) return;  // no sink will see an end now
  // The earlier limit wins. If settling and sending took 2 s, the drain gets the 3.5 s left of 5.5
  // s; if they took 0.1 s, it gets its full 5 s.
  drain(bus, std::min(Clock::now() + kDrainLimit, ending + kEndingLimit));
}

namespace {

Status link_chain(GstElement* capture, GstElement* muxer, GstElement* sink) {
  if (!gst_element_link(capture, muxer)) return fail("could not link the capture chain to matroskamux");
  if (!gst_element_link(muxer, sink)) return fail("could not link matroskamux to filesink");
  return {};
}

}  // namespace

Error bus_error(GstMessage* message) {
  GError* raw = nullptr;
  gchar* debug = nullptr;
  // Parsing hands over both the error and the debug string. GErrorPtr frees the first and g_free
  // the second, once `text` holds a copy; a null debug string prints as nothing.
  gst_message_parse_error(message, &raw, &debug);
  GErrorPtr error(raw);
  std::string text = fmt::format("{} ({})", error ? error->message : "", debug != nullptr ? debug : "");
  g_free(debug);
  return Error(std::move(text));
}

Error start_failure(GstBus* bus) {
  // Does not wait: it takes the first error already queued and discards other messages ahead of
  // it.
  MessagePtr message(gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR));
  if (!message) return Error(std::string(kStateChangeError));
  return bus_error(message.get());
}

Result<GstPtr<GstElement>> build_record_pipeline(const CaptureSettings& settings, const std::string& out) {
  if (auto present = capture::check_capture_elements(settings); !present) return fail(present.error());
  GstElement* created = gst_pipeline_new(nullptr);
  // A new pipeline has a floating reference. Sinking it gives an owned one for GstPtr to adopt,
  // which then releases the pipeline on each early return below.
  gst_object_ref_sink(created);
  GstPtr<GstElement> pipeline = adopt(created);

  auto capture = capture::build_capture_bin(settings);
  if (!capture) return fail(std::move(capture.error()));

  auto muxer = make_element("matroskamux", nullptr, "matroskamux missing");
  if (!muxer) return fail(std::move(muxer.error()));
  auto sink = make_element("filesink", nullptr, "filesink missing");
  if (!sink) return fail(std::move(sink.error()));
  g_object_set(sink->get(), "location", out.c_str(), nullptr);

  GstBin* bin = GST_BIN(pipeline.get());
  // The elements need a common parent before they can be linked, so they are added first.
  gst_bin_add_many(bin, capture->bin.get(), muxer->get(), sink->get(), nullptr);
  if (auto linked = capture_sink_link_error(link_chain(capture->bin.get(), muxer->get(), sink->get())); !linked) {
    return fail(std::move(linked.error()));
  }
  return pipeline;
}

Status wait_bus_until_eos(GstElement* pipeline, uint64_t seconds) {
  // Both ways out go through here, so the pipeline is stopped even when it refused to start.
  auto finish = [&](std::optional<Error> ended_with) -> Status {
    if (auto stopped = stop_pipeline(std::move(ended_with), pipeline)) return fail(std::move(*stopped));
    return {};
  };
  GstPtr<GstBus> bus = adopt(gst_element_get_bus(pipeline));
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return finish(start_failure(bus.get()));
  }
  std::optional<Error> ended_with = run_bus_until(bus.get(), seconds, {});
  // Runs after an error as well as after a normal end, so that what was captured still gets a
  // chance to be completed.
  end_and_drain(pipeline, bus.get());
  return finish(std::move(ended_with));
}

Status report_written_file(const std::string& path) {
  std::error_code error;
  // With the error code overload a missing file sets `error` instead of throwing, and is then
  // handled like an empty one.
  auto size = std::filesystem::file_size(path, error);
  if (error || size == 0) {
    return fail(fmt::format(
        "captured nothing ({} is empty or missing). X window capture only produces frames while the window is "
        "mapped on screen - is it minimised or hidden?",
        path));
  }
  // Counts 1048576 bytes to the MB, so 5242880 bytes print as 5.0 MB.
  output::out_line(fmt::format("Wrote {} ({:.1f} MB)", path, static_cast<double>(size) / 1048576.0));
  return {};
}

Status run_record_command(const Record& record) {
  if (auto ready = init_gstreamer(); !ready) return ready;
  if (auto present = capture::check_capture_source(record.hwnd); !present) return present;
  auto settings = capture::choose_capture_settings(record.quality, record.hwnd);
  if (!settings) return fail(std::move(settings.error()));
  output::out_line(fmt::format("Recording hwnd {} as {} at {} kbps / {} fps -> {}", record.hwnd,
                               codec_name(settings->codec), settings->bitrate, settings->fps, record.out));
  auto pipeline = build_record_pipeline(*settings, record.out);
  if (!pipeline) return fail(std::move(pipeline.error()));
  // The pipeline is stopped by the time this returns, so the size is read after writing has ended.
  // A run without errors can still have captured nothing, which only the report finds.
  if (auto ran = wait_bus_until_eos(pipeline->get(), record.seconds); !ran) return ran;
  return report_written_file(record.out);
}

}  // namespace tandor::engine
