// Admission of one viewer: its own webrtcbin fed from the shared tees, its keyframe worker, its
// state and candidate callbacks, and the offer.
#include <atomic>
#include <functional>
#include <memory>

#include <fmt/format.h>

#include "common/output.hpp"
#include "engine/src/capture/audio_capture.hpp"
#include "engine/src/gst/pipeline_helpers.hpp"
#include "engine/src/host/host_session.hpp"
#include "engine/src/host/host_status.hpp"
#include "engine/src/host/keyframe_gate.hpp"
#include "engine/src/host/viewer_names.hpp"
#include "engine/src/media/rtp_mid_writer.hpp"
#include "engine/src/media/rtp_payload.hpp"
#include "engine/src/media_diagnostics/writer/writer.hpp"
#include "engine/src/webrtc/media_path_watch.hpp"
#include "engine/src/webrtc/peer_element.hpp"

namespace tandor::engine::host {
namespace {

// Both count buffers, but of different kinds: the video queue sits ahead of the viewer's payloader
// and holds encoded video, while audio arrives from the tee already in packets.
constexpr std::uint32_t kVideoQueueBuffers = 200;
constexpr std::uint32_t kAudioQueueBuffers = 10;

// Numbers the log roles across the process, so a peer that leaves and returns gets a new role.
std::atomic<std::uint64_t> next_role_number{1};

struct AdmissionFailure {
  Error error;
  bool ends_share = false;
};

Result<GstPtr<GstElement>> named_element(std::string_view factory, const std::string& name) {
  GstElement* element = gst_element_factory_make(std::string(factory).c_str(), name.c_str());
  if (element == nullptr) return fail(fmt::format("{} missing", factory));
  // The factory returns a floating reference; sinking it gives the pointer a reference of its own,
  // separate from the one a bin takes later.
  return adopt(GST_ELEMENT(gst_object_ref_sink(element)));
}

struct VideoSendElements {
  // Kept in the order in which the data flows through them.
  std::vector<GstPtr<GstElement>> elements{};  // payloader, caps filter
  std::shared_ptr<GstRTPHeaderExtension> mid_extension{};
};

Result<VideoSendElements> video_send_elements(const HostSessionContext& context, const std::string& peer) {
  auto payloader = make_rtp_payloader(context.settings.codec);
  if (!payloader) return fail(std::move(payloader.error()));
  gst_object_set_name(GST_OBJECT(payloader->get()), viewer_element_name(peer, ViewerElement::Payloader).c_str());
  auto caps_filter = named_element("capsfilter", viewer_element_name(peer, ViewerElement::RtpCaps));
  if (!caps_filter) return fail(std::move(caps_filter.error()));
  auto caps = make_offered_rtp_video_caps(context.settings.codec, context.settings.fps);
  VideoSendElements send;
  // Done before the filter gets the caps, since the call works on both payloader and caps. Failure
  // is not fatal: the extension stays empty and fill_in_mids skips it.
  if (auto mid = add_mid_extension(payloader->get(), caps.get())) {
    send.mid_extension = std::shared_ptr<GstRTPHeaderExtension>(mid->release(), GstObjectUnref{});
  }
  g_object_set(caps_filter->get(), "caps", caps.get(), nullptr);
  send.elements.push_back(std::move(*payloader));
  send.elements.push_back(std::move(*caps_filter));
  return send;
}

// The video payloader's MID extension and the audio branch's MID writer get the mids of their
// media lines in the installed offer (the host's offer has one line of each).
webrtc::OfferInstalled fill_in_mids(std::shared_ptr<GstRTPHeaderExtension> video, std::shared_ptr<MidSlot> audio) {
  // The mids are known only once the offer exists, so this runs later and shares ownership of both
  // targets. For a video line with mid "video0", the extension is set to "video0"; a line without
  // a mid changes nothing.
  return [video = std::move(video), audio = std::move(audio)](const GstSDPMessage& offer) {
    for (guint i = 0; i < gst_sdp_message_medias_len(&offer); ++i) {
      const GstSDPMedia* media = gst_sdp_message_get_media(&offer, i);
      const char* mid = gst_sdp_media_get_attribute_val(media, "mid");
      if (mid == nullptr) continue;
      const char* kind = gst_sdp_media_get_media(media);
      if (video && g_strcmp0(kind, "video") == 0) set_mid_extension_value(video.get(), mid);
      if (audio && g_strcmp0(kind, "audio") == 0) audio->set(mid);
    }
  };
}

// The sound reaches the tee payloaded once for every viewer: this viewer's caps announce the MID
// extension on its audio line, and its writer puts the line's mid into its copy of each packet.
struct AudioSendElements {
  std::vector<GstPtr<GstElement>> elements{};  // caps filter
  std::shared_ptr<MidSlot> mid{};
};

Result<AudioSendElements> audio_send_elements(const std::string& peer) {
  auto caps_filter = named_element("capsfilter", viewer_element_name(peer, ViewerElement::AudioRtpCaps));
  if (!caps_filter) return fail(std::move(caps_filter.error()));
  CapsPtr caps(gst_caps_from_string(capture::kAudioRtpCaps));
  std::string field = "extmap-" + std::to_string(kMidExtensionId);
  // The caps were just parsed and have a single owner, so they are writable, as
  // gst_caps_set_simple requires.
  gst_caps_set_simple(caps.get(), field.c_str(), G_TYPE_STRING, kMidExtensionUri, nullptr);
  g_object_set(caps_filter->get(), "caps", caps.get(), nullptr);
  AudioSendElements send;
  send.mid = std::make_shared<MidSlot>();
  auto source = get_static_pad(caps_filter->get(), "src");
  // The slot is still empty here; fill_in_mids sets it when the offer is installed. A probe id of
  // 0 means that the writer was not installed, which fails the admission.
  if (!source || install_mid_writer(source.get(), send.mid) == 0) return fail("could not write the audio line's mid");
  send.elements.push_back(std::move(*caps_filter));
  return send;
}

// Brings the viewer's elements up to the pipeline's state and links the tees last. A buffer pushed
// into an element that has not been started would be refused, and the tee would see that error.
// Each branch must begin with its queue, because the tee is linked to the first element.
Status start_branches(HostViewer& viewer) {
  if (!gst_element_sync_state_with_parent(viewer.webrtcbin.get())) return fail("Failed to sync state with parent");
  for (const auto& branch : viewer.branches) {
    for (const auto& element : branch.elements) {
      if (!gst_element_sync_state_with_parent(element.get())) return fail("Failed to sync state with parent");
    }
    auto queue_sink = get_static_pad(branch.elements.front().get(), "sink");
    if (!queue_sink || GST_PAD_LINK_FAILED(gst_pad_link(branch.tee_pad.get(), queue_sink.get()))) {
      return fail("could not link the tee to the viewer's queue");
    }
  }
  return {};
}

webrtc::ConnectionHooks connection_hooks(const HostSessionContext& context, const std::string& peer,
                                         const std::shared_ptr<KeyframeCommands>& commands,
                                         std::shared_ptr<KeyframeGate> gate) {
  auto started = std::make_shared<std::atomic<bool>>(false);
  // Weak, so that the callback does not keep the queue alive after the worker has stopped; a late
  // connection then finds nothing to start.
  std::weak_ptr<KeyframeCommands> worker = commands;
  webrtc::ConnectionHooks hooks;
  hooks.on_connected = [started, worker, gate = std::move(gate)] {
    // Only the first connection starts the burst; a reconnect neither arms the gate nor asks
    // again.
    if (started->exchange(true)) return;
    // Armed before the request, so the key frame it brings is the one that opens the gate.
    gate->arm();
    if (auto queue = worker.lock()) queue->push(KeyframeCommand::Start);
  };
  hooks.on_failed = [failures = context.failure_sender, peer](std::string reason) {
    // Only reports the failure under the peer's name; the viewer is not removed from inside the
    // callback.
    failures.send(webrtc::NegotiationFailure{peer, std::move(reason)});
  };
  hooks.path_lost_reason = webrtc::media_path_lost_reason("viewer");
  return hooks;
}

// Steps after the webrtcbin is in the pipeline; on failure the caller removes what was built.
Status build_viewer(HostSessionContext& context, HostViewer& viewer, const webrtc::IceCandidateLogger& logger) {
  auto counters = new_media_progress_counters(get_media_diagnostics_writer() != nullptr);
  auto send = video_send_elements(context, viewer.peer);
  if (!send) return fail(std::move(send.error()));

  BranchRequest video{context.pipeline.get(), context.video_tee.get(), viewer.webrtcbin.get(), kVideoQueueBuffers, true,
                      viewer_element_name(viewer.peer, ViewerElement::VideoQueue), counters};
  auto video_branch = add_viewer_branch(video, std::move(send->elements));
  if (!video_branch) return fail(std::move(video_branch.error()));
  auto gate = std::make_shared<KeyframeGate>();
  if (auto queue_sink = get_static_pad(video_branch->elements.front().get(), "sink")) {
    // Placed before the queue, the gate sees whole encoded buffers with their delta flags and
    // keeps held-back video from filling the queue. The tee is not linked yet, so no buffer slips
    // past.
    install_keyframe_gate(queue_sink.get(), gate);
  }
  viewer.branches.push_back(std::move(*video_branch));

  std::shared_ptr<MidSlot> audio_mid;
  // A share without an audio tee gets a video branch only, and the empty slot makes fill_in_mids
  // skip audio. The audio branch has no gate, as its packets do not wait for a key frame.
  if (context.audio_tee) {
    auto audio_send = audio_send_elements(viewer.peer);
    if (!audio_send) return fail(std::move(audio_send.error()));
    audio_mid = audio_send->mid;
    BranchRequest audio{context.pipeline.get(), context.audio_tee.get(), viewer.webrtcbin.get(), kAudioQueueBuffers, false,
                        viewer_element_name(viewer.peer, ViewerElement::AudioQueue), nullptr};
    auto audio_branch = add_viewer_branch(audio, std::move(audio_send->elements));
    if (!audio_branch) return fail(std::move(audio_branch.error()));
    viewer.branches.push_back(std::move(*audio_branch));
  }
  auto offer_installed = fill_in_mids(std::move(send->mid_extension), std::move(audio_mid));
  if (auto started = start_branches(viewer); !started) return started;

  auto worker = StartupKeyframeWorker::spawn(context.video_tee.get(), viewer.webrtcbin.get(), context.key_unit_waiver);
  if (!worker) return fail(std::move(worker.error()));
  // Taken before the move below, which leaves the local worker without a queue.
  auto commands = worker->commands();
  viewer.keyframe_worker.emplace(std::move(*worker));

  webrtc::watch_connection_states(viewer.webrtcbin.get(), "host->" + viewer.peer, logger.role(), logger,
                                  connection_hooks(context, viewer.peer, commands, std::move(gate)), nullptr);
  viewer.monitor = start_media_monitor(viewer.webrtcbin.get(), logger.role(), counters);
  webrtc::connect_ice_candidate_handler(viewer.webrtcbin.get(), context.relay_client.outgoing, viewer.peer, logger);
  // Negotiation starts last, with the state watcher and candidate handler already in place to
  // catch what it sets off.
  webrtc::start_host_offer(viewer.webrtcbin.get(), viewer.peer, context.failure_sender, context.relay_client.outgoing,
                           std::move(offer_installed));
  return {};
}

}  // namespace

// A viewer that cannot be added is logged and the call still succeeds, so one bad join does not
// become an error for the session. Only a pipeline that fails to start playing is returned as a
// failure.
Status admit_viewer(HostSessionContext& context, signal::message::ViewerJoined joined) {
  const std::string& peer = joined.peer;
  // The viewer already admitted under this name keeps its elements and connection.
  if (context.viewer_table.contains(peer)) {
    output::err_line(fmt::format("[host] ignoring duplicate join from viewer {}", printable_peer(peer)));
    return {};
  }
  HostViewer viewer;
  viewer.peer = peer;
  viewer.label = viewer_label(peer, joined.name);
  webrtc::IceCandidateLogger logger(fmt::format("host-viewer-{}", next_role_number.fetch_add(1)));

  auto could_not_add = [&](const Error& error) {
    output::err_line(fmt::format("[host] could not add viewer {}: {}", printable_peer(peer), error.message()));
    return Status{};
  };
  auto webrtcbin = webrtc::make_webrtcbin(viewer_element_name(peer, ViewerElement::PeerElement));
  if (!webrtcbin) return could_not_add(webrtcbin.error());
  if (!gst_bin_add(GST_BIN(context.pipeline.get()), webrtcbin->get())) {
    return could_not_add(Error("Failed to add element"));
  }
  viewer.webrtcbin = std::move(*webrtcbin);
  if (auto built = build_viewer(context, viewer, logger); !built) {
    // Undoes whatever build_viewer got done: the branches stored so far, the worker if it was
    // spawned, and the webrtcbin.
    remove_viewer_branch(context.pipeline.get(), std::move(viewer));
    return could_not_add(built.error());
  }

  // Copied because the viewer moves into the table on the next line. `peer` refers into `joined`
  // and stays valid, since only its id and avatar_url are moved out below.
  std::string label = viewer.label;
  context.viewer_table.emplace(peer, std::move(viewer));
  // Replaces the logger left by an earlier stay of the same peer, if there is one.
  context.role_table.insert_or_assign(peer, logger);
  // The pipeline is started by the first join that finds it idle, once that viewer's elements are
  // in it. Later viewers were already brought up to its state by start_branches.
  if (!context.playing) {
    if (gst_element_set_state(context.pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      return fail(std::string(kStateChangeError));
    }
    context.playing = true;
  }
  if (context.redraw_window) context.redraw_window();
  // Counted after the insertion, so the first viewer is reported as "(1 watching)".
  output::out_line(fmt::format("[host] {} joined ({} watching)", label, context.viewer_table.size()));
  print_host_status(HostStatusEvent{"joined", peer, label, std::move(joined.id), std::move(joined.avatar_url)});
  return {};
}

}  // namespace tandor::engine::host
