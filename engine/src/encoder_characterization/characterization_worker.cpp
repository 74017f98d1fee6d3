/*
 * Runs a live test stream through one encoder, its parser and a decoder, measures it in phases and
 * prints a report. The worker looks up the encoder, builds the pipeline, attaches a probe after
 * the parser and one after the decoder, and then starts it; the measuring step takes it back to
 * NULL before anything is judged. Failures on the way end the run without a report, whereas an
 * unfavourable verdict is returned as an error after the report is printed.
 */
#include "engine/src/encoder_characterization/characterization_worker.hpp"

#include <fmt/format.h>

#include "common/output.hpp"
#include "engine/src/capture/capture_chain.hpp"
#include "engine/src/encoder_characterization/characterization_report.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/gst/pipeline_helpers.hpp"
#include "engine/src/media/encoder_table.hpp"

namespace tandor::engine::encoder_characterization {
namespace {

// Equal to the first entry of kPhaseBitrates, so the encoder is built at the rate the first phase
// asks for.
constexpr uint32_t kInitialBitrate = 22800;
constexpr uint32_t kFrameRate = 60;

std::string_view state_name(GstState state) {
  switch (state) {
    case GST_STATE_VOID_PENDING:
      return "VoidPending";
    case GST_STATE_NULL:
      return "Null";
    case GST_STATE_READY:
      return "Ready";
    case GST_STATE_PAUSED:
      return "Paused";
    case GST_STATE_PLAYING:
      break;
  }
  return "Playing";
}

Result<GstPtr<GstElement>> named(GstElement* bin, const char* name, std::string missing) {
  return require_element(adopt(gst_bin_get_by_name(GST_BIN(bin), name)), std::move(missing));
}

Result<GstPtr<GstElement>> build_test_bin(const CharacterizedEncoder& encoder) {
  std::string description = characterization_description(encoder);
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  // The parser can hand back a bin and still set an error, so either sign counts as failure and
  // both objects are released. The bin arrives floating; sinking it first makes the unref drop the
  // last reference.
  if (bin == nullptr || error != nullptr) {
    Error cause(error != nullptr && error->message != nullptr ? error->message : "the description did not parse");
    if (error != nullptr) g_error_free(error);
    if (bin != nullptr) gst_object_unref(gst_object_ref_sink(bin));
    return fail(Error(fmt::format("could not build {} characterization pipeline", encoder.encoder)).caused_by(cause));
  }
  return adopt(GST_ELEMENT(gst_object_ref_sink(bin)));
}

bool bitrate_mutable_in_playing(GstElement* encoder) {
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), "bitrate");
  // Tests the flag the encoder declares on its property; nothing is changed to try it out, and
  // without the property the answer is false.
  return spec != nullptr && (spec->flags & GST_PARAM_MUTABLE_PLAYING) != 0;
}

Status probe_stage(GstElement* bin, const char* name, StageProgress& progress, Clock::time_point start, ProbeKind kind,
                   const char* no_element, const char* no_pad, const char* no_probe) {
  auto element = named(bin, name, no_element);
  if (!element) return fail(std::move(element.error()));
  auto pad = require_element(get_static_pad(element->get(), "src"), no_pad);
  if (!pad) return fail(std::move(pad.error()));
  if (!add_frame_stats_probe(pad->get(), progress, start, kind)) return fail(no_probe);
  return {};
}

// The phases, then the pipeline back to NULL; a failed stop is reported after a failed run.
Result<std::vector<CharacterizationPhase>> measure(GstBus* bus, GstElement* pipeline, GstElement* encoder,
                                                   StageProgress& encoded, StageProgress& receiver,
                                                   Clock::time_point start, const PhaseTiming& timing) {
  auto phases = run_bitrate_characterization(bus, pipeline, encoder, encoded, receiver, start, timing);
  Status stopped = set_state_and_wait(pipeline, GST_STATE_NULL);
  // With both failed the texts are joined, the run's first, so that the failed stop does not hide
  // the cause.
  if (!phases && !stopped) {
    return fail(fmt::format("{}; cleanup failed: {}", phases.error().full(), stopped.error().full()));
  }
  if (!phases) return fail(std::move(phases.error()));
  if (!stopped) return fail(std::move(stopped.error()));
  return phases;
}

}  // namespace

std::optional<CharacterizedEncoder> characterized_encoder(std::string_view name) {
  for (const CharacterizedEncoder& entry : kCharacterizedEncoders) {
    if (entry.encoder == name) return entry;
  }
  return std::nullopt;
}

Error unsupported_encoder(std::string_view name) {
  // Names the table's first two entries by index, so the table must hold at least two, and further
  // ones would need adding here.
  return Error(fmt::format("unsupported characterization encoder '{}' (expected {} or {})", name,
                           kCharacterizedEncoders[0].encoder, kCharacterizedEncoders[1].encoder));
}

// Snow gives random pixels, which leave the encoder little to compress away. The first queue drops
// its oldest buffers once it holds three, and the sink ignores the clock. The three element names
// are looked up again by run_characterization_worker and must match there.
std::string characterization_description(const CharacterizedEncoder& encoder) {
  return fmt::format(
      "videotestsrc is-live=true pattern=snow ! video/x-raw,format=I420,width=1920,height=1080,framerate={}/1 ! "
      "queue max-size-buffers=3 leaky=downstream ! {} name=characterize-encoder bitrate={} ! {} name=encoded-output ! "
      "queue max-size-buffers=200 ! {} ! identity name=receiver-output ! fakesink sync=false",
      kFrameRate, encoder.encoder, kInitialBitrate, encoder.parser, encoder.decoder);
}

Status set_state_and_wait(GstElement* element, GstState target) {
  if (gst_element_set_state(element, target) == GST_STATE_CHANGE_FAILURE) return fail(std::string(kStateChangeError));
  GstState current = GST_STATE_VOID_PENDING;
  GstState pending = GST_STATE_VOID_PENDING;
  // Running out of the five seconds is not reported as a failure, so the state reached is compared
  // with the target: a pipeline stuck on its way gives "pipeline did not reach Playing (current:
  // Paused, pending: Playing)".
  if (gst_element_get_state(element, &current, &pending, 5 * GST_SECOND) == GST_STATE_CHANGE_FAILURE) {
    return fail(std::string(kStateChangeError));
  }
  if (current == target) return {};
  return fail(fmt::format("pipeline did not reach {} (current: {}, pending: {})", state_name(target),
                          state_name(current), state_name(pending)));
}

Status start_pipeline(GstElement* pipeline) {
  Status playing = set_state_and_wait(pipeline, GST_STATE_PLAYING);
  if (playing) return playing;
  // GStreamer wants elements back in NULL before they are released, so a failed start is still
  // followed by a stop. The start error is what the caller gets, with the stop error appended if
  // that fails too.
  Status stopped = set_state_and_wait(pipeline, GST_STATE_NULL);
  if (stopped) return playing;
  return fail(fmt::format("{}; {}", playing.error().full(), stopped.error().full()));
}

Status run_characterization_worker(std::string_view name, const PhaseTiming& timing) {
  auto entry = characterized_encoder(name);
  if (!entry) return fail(unsupported_encoder(name));
  if (!factory_exists(name)) return fail(fmt::format("encoder '{}' is unavailable", name));
  auto pipeline = adopt(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("bitrate-characterization"))));
  auto bin = build_test_bin(*entry);
  if (!bin) return fail(std::move(bin.error()));
  if (!gst_bin_add(GST_BIN(pipeline.get()), GST_ELEMENT(gst_object_ref(bin->get())))) return fail("Failed to add element");

  auto encoder = named(bin->get(), "characterize-encoder", "characterization pipeline has no encoder");
  if (!encoder) return fail(std::move(encoder.error()));
  capture::configure_video_encoder(encoder->get(), name, true, kFrameRate);
  // A missing property ends the run here, while one present without the mutable flag is let
  // through and leads to a failed verdict in the report.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(encoder->get()), "bitrate") == nullptr) {
    return fail("encoder has no bitrate property");
  }
  bool mutable_in_playing = bitrate_mutable_in_playing(encoder->get());

  StageProgress encoded;
  StageProgress receiver;
  // One time origin is shared by both probes and the phases, so their times can be compared. The
  // probes go on before the pipeline starts, so the first frames are seen.
  const auto start = Clock::now();
  if (auto probed = probe_stage(bin->get(), "encoded-output", encoded, start, ProbeKind::Encoded,
                                "characterization pipeline has no encoded output", "encoded output has no source pad",
                                "could not attach encoded-frame probe");
      !probed) {
    return probed;
  }
  if (auto probed = probe_stage(bin->get(), "receiver-output", receiver, start, ProbeKind::Decoded,
                                "characterization pipeline has no receiver output", "receiver output has no source pad",
                                "could not attach receiver-frame probe");
      !probed) {
    return probed;
  }
  auto bus = require_element(adopt(gst_element_get_bus(pipeline.get())), "characterization pipeline has no bus");
  if (!bus) return fail(std::move(bus.error()));
  if (auto started = start_pipeline(pipeline.get()); !started) return started;

  auto phases = measure(bus->get(), pipeline.get(), encoder->get(), encoded, receiver, start, timing);
  if (!phases) return fail(std::move(phases.error()));

  CharacterizationReport report = judged_report(std::string(name), mutable_in_playing, std::move(*phases));
  output::out_line(characterization_report_line(report));
  if (!report.safe_for_live_budgeting) return fail(fmt::format("{} is not safe for live bitrate budgeting", name));
  return {};
}

}  // namespace tandor::engine::encoder_characterization
