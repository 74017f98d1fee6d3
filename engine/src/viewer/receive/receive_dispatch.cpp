/*
 * Reacts to each pad that webrtcbin adds: reads its encoding, claims the audio or video place for
 * it, builds the matching branch behind it and hands the resulting workers over with the claim. On
 * each path a granted claim is consumed once, by a commit or by a release, so a new early return
 * must do the same. The watch handlers also report connection stages, media events and failures to
 * the run's owner, while the loopback handlers only log their errors. The callbacks may run while
 * the run is ending, so the pipeline is looked up anew each time.
 */
#include "engine/src/viewer/receive/receive_dispatch.hpp"

#include <utility>

#include "common/json/value.hpp"
#include "common/output.hpp"
#include "engine/src/gst/gobject_context.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/gst/weak_element.hpp"
#include "engine/src/media/gst_properties.hpp"
#include "engine/src/media_diagnostics/writer/events.hpp"
#include "engine/src/viewer/receive/audio_receive_chain.hpp"
#include "engine/src/viewer/receive/receive_pads.hpp"
#include "engine/src/viewer/receive/receive_workers.hpp"
#include "engine/src/viewer/receive/video_receive_chain.hpp"

namespace tandor::engine::viewer {

std::shared_ptr<VideoTargetSlot> new_video_target_slot(VideoReceiveTarget target) {
  auto slot = std::make_shared<VideoTargetSlot>();
  slot->target = std::move(target);
  return slot;
}

// Current caps exist only once they are negotiated, so the allowed caps serve as fallback; those
// are null while the pad has no peer. Only the first structure is read. Missing caps, caps without
// structures and a missing field all give nullopt, which later classifies the pad as ignored.
std::optional<std::string> pad_encoding_name(GstPad* pad) {
  CapsPtr caps(gst_pad_get_current_caps(pad));
  if (!caps) caps.reset(gst_pad_get_allowed_caps(pad));
  if (!caps || gst_caps_get_size(caps.get()) == 0) return std::nullopt;
  const char* name = gst_structure_get_string(gst_caps_get_structure(caps.get(), 0), "encoding-name");
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

// The comparison is exact and case-sensitive: "OPUS" is audio, "opus" would be ignored. A codec
// added here also needs a receive chain that can decode it.
ReceiveKind receive_kind_for_encoding(const std::optional<std::string>& encoding) {
  if (!encoding) return ReceiveKind::Ignored;
  if (*encoding == "OPUS") return ReceiveKind::Audio;
  if (*encoding == "H264" || *encoding == "H265" || *encoding == "AV1") return ReceiveKind::Video;
  return ReceiveKind::Ignored;
}

// Ignored covers two cases: an encoding without a branch, and a known one whose claim was not
// granted, such as a second audio stream. With any other kind the claim is set, which is why the
// callers dereference it unchecked.
ClassifiedPad classify_receive_pad(const std::shared_ptr<ReceiveWorkerState>& state, GstPad* pad) {
  ReceiveKind kind = receive_kind_for_encoding(pad_encoding_name(pad));
  if (kind == ReceiveKind::Ignored) return {};
  std::optional<ReceiveClaim> claim = claim_receive_kind(state, kind);
  if (!claim) return {};
  return {kind, std::move(claim)};
}

namespace {

// Signal data for one connection. The callbacks cast the raw pointer back to this type, so the
// context type given at connect time must match the callback's. The pipeline pointer inside the
// context holds no reference; use weak_pipeline instead.
template <class Context>
struct Handler {
  explicit Handler(Context c) : weak_pipeline(c.pipeline), context(std::move(c)) {}
  // Held weakly: a pad that arrives while the run tears down finds the pipeline gone.
  WeakElement weak_pipeline;
  Context context;
};

json::Value encoding_payload(const std::string& name) {
  return json::Value::object({{"encoding", json::Value::string(name)}});
}

void advance_if_window(const WatchPadAddedContext& c, webrtc::StageEvent event) {
  if (c.window) advance_connection_stage(c.window->tracker(), event);
}

void branch_ready(const WatchPadAddedContext& c, const std::string& name) {
  advance_if_window(c, webrtc::StageEvent::ReceiveBranchReady);
  emit_media_event("receive-branch-ready", "watch", encoding_payload(name));
}

// Reports one failure three ways: on stderr, as a stage in the window if there is one, and through
// the channel to the run's owner.
void branch_failed(const WatchPadAddedContext& c, const std::string& name, const Error& error) {
  output::err_line("[watch] could not build " + name + " branch: " + error.message());
  advance_if_window(c, webrtc::StageEvent::PlaybackFailed);
  c.failures.send(webrtc::PipelineFailure{"", "could not build " + name + " receive branch: " + error.message()});
}

void watch_audio(const WatchPadAddedContext& c, GstElement* pipeline, GstPad* pad, ReceiveClaim claim,
                 const std::string& name) {
  // Placed on the incoming pad before the build, so RTP arrival is counted even when the branch
  // then fails.
  if (c.progress) install_stage_probe(pad, MediaStage::AudioRtp, c.progress);
  Result<AudioBranchHandle> built =
      build_audio_receive_chain(pipeline, pad, c.overlay_state, c.progress, c.playout_sync, "watch");
  if (!built) {
    release_receive_claim(std::move(claim));
    branch_failed(c, name, built.error());
    return;
  }
  commit_audio_worker(std::move(claim), std::move(*built));
  branch_ready(c, name);
}

// The meter is optional: without overlay state there is nowhere to show a bitrate, and a failed
// start is logged while the video keeps playing.
std::optional<IncomingBitrateWorker> start_meter(GstPad* pad, const std::shared_ptr<overlay::OverlayState>& state,
                                                 std::string_view tag) {
  if (!state) return std::nullopt;
  Result<IncomingBitrateWorker> worker = start_incoming_bitrate_worker(pad, state);
  if (worker) return std::move(*worker);
  output::err_line("[" + std::string(tag) + "] incoming bitrate telemetry disabled: " + worker.error().message());
  return std::nullopt;
}

void watch_video(const WatchPadAddedContext& c, GstElement* pipeline, GstPad* pad, ReceiveClaim claim,
                 const std::string& name) {
  // Held for the whole build, so video pads are built one at a time.
  std::unique_lock slot(c.video_target->mutex);
  // Taking the target empties the slot for good. A failed build does not put it back, so one run
  // builds at most one video branch.
  std::optional<VideoReceiveTarget> target = std::exchange(c.video_target->target, std::nullopt);
  if (!target) {
    commit_bitrate_worker(std::move(claim), std::nullopt);
    return;
  }
  if (c.progress) install_stage_probe(pad, MediaStage::Rtp, c.progress);
  Status built = build_video_receive_chain(pipeline, pad, std::move(*target), c.progress, c.playout_sync, "watch");
  if (!built) {
    release_receive_claim(std::move(claim));
    // The slot is released before reporting, so its mutex is not held while the window and the
    // failure channel are called.
    slot.unlock();
    branch_failed(c, name, built.error());
    return;
  }
  commit_bitrate_worker(std::move(claim), start_meter(pad, c.overlay_state, "watch"));
  slot.unlock();
  branch_ready(c, name);
}

// Takes a strong pipeline reference for the whole call, so the pipeline cannot be freed in the
// middle of a build. The stage and the event are sent before classification, so ignored pads are
// reported as well.
void on_watch_pad_added(GstElement*, GstPad* pad, gpointer data) {
  auto& handler = *static_cast<Handler<WatchPadAddedContext>*>(data);
  const WatchPadAddedContext& c = handler.context;
  GstPtr<GstElement> pipeline = handler.weak_pipeline.get();
  if (!pipeline) return;
  std::string name = pad_encoding_name(pad).value_or("");
  advance_if_window(c, webrtc::StageEvent::PadAdded);
  emit_media_event("pad-added", "watch", encoding_payload(name));
  ClassifiedPad classified = classify_receive_pad(c.workers, pad);
  if (classified.kind == ReceiveKind::Ignored) {
    output::err_line("[watch] ignoring duplicate or unexpected stream '" + name + "'");
    return;
  }
  if (classified.kind == ReceiveKind::Audio)
    watch_audio(c, pipeline.get(), pad, std::move(*classified.claim), name);
  else
    watch_video(c, pipeline.get(), pad, std::move(*classified.claim), name);
}

// Passes no progress counters, so the chain installs no stage probes. A failure is logged and the
// claim released, and the run goes on.
void loopback_audio(const LoopbackPadAddedContext& c, GstElement* pipeline, GstPad* pad, ReceiveClaim claim) {
  Result<AudioBranchHandle> built =
      build_audio_receive_chain(pipeline, pad, c.overlay_state, nullptr, c.playout_sync, "loopback");
  if (!built) {
    output::err_line("[webrtc] could not build audio branch: " + built.error().message());
    release_receive_claim(std::move(claim));
    return;
  }
  commit_audio_worker(std::move(claim), std::move(*built));
}

void loopback_video(const LoopbackPadAddedContext& c, GstElement* pipeline, GstPad* pad, ReceiveClaim claim) {
  std::optional<VideoReceiveTarget> target;
  {
    // Here the mutex covers only taking the target, not the build as in watch_video. That is
    // enough for a single pad to get it.
    std::lock_guard slot(c.video_target->mutex);
    target = std::exchange(c.video_target->target, std::nullopt);
  }
  if (!target) {
    release_receive_claim(std::move(claim));
    return;
  }
  Status built = build_video_receive_chain(pipeline, pad, std::move(*target), nullptr, c.playout_sync, "loopback");
  if (!built) {
    output::err_line("[webrtc] could not build receive branch: " + built.error().message());
    release_receive_claim(std::move(claim));
    return;
  }
  // The window is revealed only after the branch is built, so a failed build does not bring up an
  // empty one.
  if (c.window) request_window_reveal(c.window->tracker());
  commit_bitrate_worker(std::move(claim), start_meter(pad, c.overlay_state, "webrtc"));
}

void on_loopback_pad_added(GstElement*, GstPad* pad, gpointer data) {
  auto& handler = *static_cast<Handler<LoopbackPadAddedContext>*>(data);
  const LoopbackPadAddedContext& c = handler.context;
  GstPtr<GstElement> pipeline = handler.weak_pipeline.get();
  if (!pipeline) return;
  ClassifiedPad classified = classify_receive_pad(c.workers, pad);
  if (classified.kind == ReceiveKind::Ignored) {
    output::err_line("[webrtc] ignoring duplicate or unexpected stream");
    return;
  }
  if (classified.kind == ReceiveKind::Audio)
    loopback_audio(c, pipeline.get(), pad, std::move(*classified.claim));
  else
    loopback_video(c, pipeline.get(), pad, std::move(*classified.claim));
}

}  // namespace

// The handler goes on the heap because the signal can fire long after this call returns; its
// ownership passes to the connection.
gulong connect_watch_pad_added(GstElement* webrtcbin, WatchPadAddedContext context) {
  auto handler = std::make_unique<Handler<WatchPadAddedContext>>(std::move(context));
  return connect_with_context(webrtcbin, "pad-added", G_CALLBACK(on_watch_pad_added), std::move(handler));
}

gulong connect_loopback_pad_added(GstElement* webrtcbin, LoopbackPadAddedContext context) {
  auto handler = std::make_unique<Handler<LoopbackPadAddedContext>>(std::move(context));
  return connect_with_context(webrtcbin, "pad-added", G_CALLBACK(on_loopback_pad_added), std::move(handler));
}

}  // namespace tandor::engine::viewer
