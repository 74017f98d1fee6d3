/*
 * Turns incoming Opus RTP into sound. The elements are created and configured first and the sink
 * is tried against the sound server, all before the pipeline is touched; then the timing and
 * progress probes go on, and add_receive_elements joins the branch to the live pad, undoing its
 * own work on failure. The order of the vector is the link order, and the fixed indexes used below
 * (0 depayloader, 1 decoder, 4 volume, 5 sink) depend on it, so a new element in the middle shifts
 * them.
 */
#include "engine/src/viewer/receive/audio_receive_chain.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "common/output.hpp"
#include "engine/src/gst/pipeline_helpers.hpp"
#include "engine/src/viewer/receive/bounded_check.hpp"
#include "engine/src/viewer/receive/receive_elements.hpp"

namespace tandor::engine::viewer {

double initial_audio_level(const std::shared_ptr<overlay::OverlayState>& state) {
  if (!state) return kDefaultAudioLevel;
  // One lock covers both reads, so a writer that takes it too cannot change mute or volume between
  // them.
  std::lock_guard lock(state->mutex);
  return state->muted ? 0.0 : state->volume;
}

namespace {

void sink_settings(GstElement* e) {
  // With async off the sink does not make the pipeline wait for a first buffer, so a branch that
  // joins late does not hold up its state change.
  set_bool_if_present(e, "async", false);
  set_bool_if_present(e, "sync", true);
  // Both values are in microseconds: a 40 ms device buffer written in 10 ms segments, so four
  // segments fit.
  set_int64_if_present(e, "buffer-time", 40000);
  set_int64_if_present(e, "latency-time", 10000);
}

// The sink must reach the sound server now: once the branch is in the pipeline a refusal would
// only surface as a pipeline error.
Result<ReceiveElement> make_audio_sink(std::string_view role) {
  Result<ReceiveElement> sink = make_receive_element(role, {.label = "audio-sink",
                                                            .factory = "pulsesink",
                                                            .settings = sink_settings});
  if (!sink) return fail(std::move(sink.error()).context("audio sink is unavailable"));
  // The check's thread may outlive this call; it holds its own reference.
  std::shared_ptr<GstElement> element(GST_ELEMENT(gst_object_ref(sink->element.get())), gst_object_unref);
  bool reachable = check_within(
      [element] {
        // Going back to NULL happens whatever the answer was, so the sink enters the pipeline
        // closed and a failed attempt leaves no device half open.
        bool ready = gst_element_set_state(element.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
        gst_element_set_state(element.get(), GST_STATE_NULL);
        return ready;
      },
      kSinkCheckLimit, "audio-sink-check");
  // A refusal and a check still running after the 3 second limit end here with the same error.
  if (!reachable) return fail(Error(std::string(kStateChangeError)).context("audio sink is unavailable"));
  return sink;
}

// Runs before the branch joins the pipeline, so the counters see its first buffer. Both decoder
// pads are looked up before any probe goes on, because the decode timeline needs the pair.
Status install_progress_probes(const std::vector<ReceiveElement>& elements,
                               const std::shared_ptr<MediaProgressCounters>& progress, const std::string& role) {
  GstElement* depay = elements[0].element.get();
  GstElement* decoder = elements[1].element.get();
  GstElement* sink = elements[5].element.get();
  GstPtr<GstPad> decoder_sink = static_pad(decoder, "sink");
  if (!decoder_sink) return fail("audio decoder has no sink pad");
  GstPtr<GstPad> decoder_src = static_pad(decoder, "src");
  if (!decoder_src) return fail("audio decoder has no src pad");
  install_audio_decode_timeline(decoder_sink.get(), decoder_src.get(), role);
  if (Status s = probe_pad(depay, "src", "audio depayloader has no src pad", MediaStage::AudioDepay, progress); !s)
    return s;
  install_stage_probe(decoder_src.get(), MediaStage::AudioDecoded, progress);
  return probe_pad(sink, "sink", "audio sink has no sink pad", MediaStage::AudioSinkInput, progress);
}

}  // namespace

Result<AudioBranchHandle> build_audio_receive_chain(GstElement* pipeline, GstPad* pad,
                                                    std::shared_ptr<overlay::OverlayState> state,
                                                    std::shared_ptr<MediaProgressCounters> progress,
                                                    std::shared_ptr<PlayoutSync> sync, const std::string& role) {
  const double level = initial_audio_level(state);
  const ElementRequest requests[] = {
      {.label = "audio-depayloader", .factory = "rtpopusdepay"},
      {.label = "audio-decoder",
       .factory = "opusdec",
       .settings = [](GstElement* e) { set_bool_if_present(e, "plc", true); }},
      {.label = "audio-converter", .factory = "audioconvert"},
      {.label = "audio-resampler", .factory = "audioresample"},
      {.label = "audio-volume",
       .factory = "volume",
       .element_name = "viewer-volume",
       .settings = [level](GstElement* e) { g_object_set(e, "volume", level, nullptr); }},
  };
  // These references last until the function returns. The pipeline takes its own when the elements
  // are added, so an early return before that frees whatever was created.
  std::vector<ReceiveElement> elements;
  for (const ElementRequest& request : requests) {
    Result<ReceiveElement> made = make_receive_element(role, request);
    if (!made) return fail(std::move(made.error()));
    elements.push_back(std::move(*made));
  }
  Result<ReceiveElement> sink = make_audio_sink(role);
  if (!sink) return fail(std::move(sink.error()));
  elements.push_back(std::move(*sink));
  GstElement* volume = elements[4].element.get();

  // Installed even when there are no progress counters, since playback depends on it: it registers
  // the sink for the offset shared with the video side.
  if (Status timed = install_playback_timing_probe(sync, elements[5].element.get(), true, role); !timed)
    return fail(std::move(timed.error()));
  if (progress) {
    if (Status probed = install_progress_probes(elements, progress, role); !probed)
      return fail(std::move(probed.error()));
  }
  Status added = add_receive_elements(pipeline, pad, elements, role,
                                      {"link-audio-receive-elements", "link-incoming-audio-rtp-pad",
                                       "remove-incoming-audio-block-probe"});
  if (!added) return fail(std::move(added.error()));

  AudioBranchHandle handle;
  // Started last, when nothing after it can fail, so no error path here has a worker to stop. It
  // receives the level the volume element was created with. Without overlay state no worker is
  // started.
  if (state) handle.control = start_audio_control_worker(volume, level, role, state);
  output::out_line("[webrtc] receiving audio");
  return handle;
}

}  // namespace tandor::engine::viewer
