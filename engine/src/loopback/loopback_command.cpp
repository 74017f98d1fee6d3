/*
 * Sends captured video from one webrtcbin to another inside a single pipeline and plays or records
 * what arrives. run_loopback_subcommand chooses settings and output, run_loopback_command builds
 * and links the pipeline, and run_pipeline_until_done plays it and takes it down. The receiving
 * chain is attached by a pad-added handler, so that handler and the signalling between the two
 * peers are connected before the pipeline starts. The sender's request pad is given back after the
 * pipeline has been stopped.
 */
#include "engine/src/loopback/loopback_command.hpp"

#include <fmt/format.h>
#include <gst/webrtc/webrtc.h>

#include "common/output.hpp"
#include "engine/src/capture/capture_chain.hpp"
#include "engine/src/capture/capture_settings.hpp"
#include "engine/src/gst/gstreamer_init.hpp"
#include "engine/src/gst/pipeline_helpers.hpp"
#include "engine/src/media/encoder_table.hpp"
#include "engine/src/media/jitter_buffer.hpp"
#include "engine/src/media/rtp_payload.hpp"
#include "engine/src/media/video_codec.hpp"
#include "engine/src/record/record_command.hpp"
#include "engine/src/viewer/playout_sync.hpp"
#include "engine/src/webrtc/negotiation.hpp"
#include "engine/src/webrtc/peer_element.hpp"

namespace tandor::engine {
namespace {

constexpr std::string_view kWindowTitle = "tandor - loopback";
constexpr std::int32_t kWindowWidth = 1280;
constexpr std::int32_t kWindowHeight = 720;

}  // namespace

// On success the result owns a reference to both the webrtcbin and the pad, so the pad can still
// be released after the pipeline has let go of the element. On failure the requested pad is handed
// back, leaving no unused media line on the webrtcbin.
Result<WebrtcSinkLink> link_to_webrtcbin_sink(GstElement* webrtcbin, GstPad* source) {
  GstPad* requested = gst_element_request_pad_simple(webrtcbin, "sink_%u");
  if (requested == nullptr) return fail("webrtcbin refused a sink pad");
  GstPtr<GstPad> pad = adopt(requested);
  GstPadLinkReturn linked = gst_pad_link(source, pad.get());
  if (GST_PAD_LINK_FAILED(linked)) {
    if (GstPad* peer = gst_pad_get_peer(pad.get())) {
      gst_pad_unlink(peer, pad.get());
      gst_object_unref(peer);
    }
    gst_element_release_request_pad(webrtcbin, pad.get());
    return fail(fmt::format("could not link to the webrtcbin: {}", gst_pad_link_get_name(linked)));
  }
  return WebrtcSinkLink{adopt(GST_ELEMENT(gst_object_ref(webrtcbin))), std::move(pad)};
}

void release_webrtcbin_sink(WebrtcSinkLink& link) {
  // The pad is reset at the end, so a second call, or a call on an empty link, returns here.
  if (!link.pad) return;
  if (GstPad* peer = gst_pad_get_peer(link.pad.get())) {
    gst_pad_unlink(peer, link.pad.get());
    gst_object_unref(peer);
  }
  gst_element_release_request_pad(link.webrtcbin.get(), link.pad.get());
  link.pad.reset();
}

namespace {

// The notification carries no value, so the state is read back from the element. It may arrive on
// a thread other than the one that reads the flag, hence the atomic. The flag is only ever raised:
// a later disconnect doesn't clear it.
void note_connected(GObject* webrtcbin, GParamSpec*, gpointer data) {
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtcbin, "connection-state", &state, nullptr);
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) (*static_cast<std::shared_ptr<std::atomic<bool>>*>(data))->store(true);
}

void release_flag(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(data); }

}  // namespace

std::shared_ptr<std::atomic<bool>> watch_peer_connected(GstElement* webrtcbin) {
  auto connected = std::make_shared<std::atomic<bool>>(false);
  // The handler gets its own heap-allocated share of the flag, freed by release_flag when the
  // handler goes away. The webrtcbin and the caller may therefore end in either order.
  g_signal_connect_data(webrtcbin, "notify::connection-state", G_CALLBACK(note_connected),
                        new std::shared_ptr<std::atomic<bool>>(connected), release_flag, GConnectFlags{});
  return connected;
}

Error peers_never_connected(std::uint64_t seconds) {
  return Error(fmt::format("the two WebRTC peers never connected within {} s", seconds));
}

Status run_pipeline_until_done(GstElement* pipeline, std::uint64_t seconds, const std::function<bool()>& window_open,
                               LoopbackReceiver receiver) {
  std::optional<Error> ended_with;
  GstPtr<GstBus> bus = adopt(gst_element_get_bus(pipeline));
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    // A failed start skips the run and the drain, but still goes through the disconnect, the
    // worker join and the stop below.
    ended_with = start_failure(bus.get());
  } else {
    std::function<bool()> closed;
    // run_bus_until asks whether to stop, the opposite of window_open. Without a window the
    // function stays empty. Capturing by reference is fine because the call blocks until the run
    // is over.
    if (window_open) closed = [&window_open] { return !window_open(); };
    ended_with = run_bus_until(bus.get(), seconds, closed);
    // A run without an error may have ended by time, by end of stream or by the window closing, so
    // the window is asked again. With no window, 10 seconds and a flag still false, the run fails
    // as never connected within 10 s; a null flag skips the check.
    const bool viewer_closed = window_open && !window_open();
    if (!ended_with && !viewer_closed && receiver.connected && !receiver.connected->load()) {
      ended_with = peers_never_connected(seconds);
    }
    end_and_drain(pipeline, bus.get());
  }
  // The pad handler shares the worker state, so it is disconnected before the join: a late pad
  // can't then add work to a state that is being joined. Zero is never a valid handler id and
  // means none was connected.
  if (receiver.pad_added != 0) g_signal_handler_disconnect(receiver.webrtcbin, receiver.pad_added);
  if (receiver.workers) ended_with = join_errors(std::move(ended_with), viewer::join_receive_workers(*receiver.workers));
  // The pipeline is stopped on every path, and the error collected so far travels through the
  // call.
  if (auto stopped = stop_pipeline(std::move(ended_with), pipeline)) return fail(std::move(*stopped));
  return {};
}

// `encoded` must already be in `bin`, since the new elements are linked to it there. The bin takes
// its own references, so the returned filter is both owned by the caller and part of the pipeline.
Result<GstPtr<GstElement>> link_loopback_video(GstBin* bin, GstElement* encoded, VideoCodec codec, std::uint32_t fps) {
  auto payloader = make_rtp_payloader(codec);
  if (!payloader) return fail(std::move(payloader.error()));
  auto caps_filter = make_element("capsfilter", nullptr, "capsfilter missing");
  if (!caps_filter) return fail(std::move(caps_filter.error()));
  // The same profile the host offers, so that the receiving side is held to what is really sent.
  CapsPtr offered = make_offered_rtp_video_caps(codec, fps);
  g_object_set(caps_filter->get(), "caps", offered.get(), nullptr);
  if (!gst_bin_add(bin, payloader->get()) || !gst_bin_add(bin, caps_filter->get())) return fail("Failed to add element");
  CapsPtr encoded_caps = encoded_video_caps(codec);
  // Two sets of caps apply: the first fixes what the encoder delivers to the payloader, the
  // second, set on the filter, fixes the RTP caps that leave it.
  if (!gst_element_link_filtered(encoded, payloader->get(), encoded_caps.get()) ||
      !gst_element_link(payloader->get(), caps_filter->get())) {
    return fail("Failed to link elements");
  }
  return std::move(*caps_filter);
}

Status run_loopback_command(const CaptureSettings& settings, LoopbackOutput output, std::uint64_t seconds) {
  std::optional<viewer::PlaybackWindow> window;
  std::string path;
  // Exactly one of the two is filled: a window to show the video in, or a path to write it to. The
  // code below tells the cases apart by whether `window` holds a value.
  if (auto* shown = std::get_if<viewer::PlaybackWindow>(&output)) {
    window.emplace(std::move(*shown));
  } else {
    path = std::get<std::string>(output);
  }
  if (auto present = capture::check_capture_elements(settings); !present) return present;

  // A new pipeline has a floating reference; sinking it makes this function the owner.
  GstPtr<GstElement> pipeline = adopt(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  std::shared_ptr<viewer::PlayoutSync> playout_sync = viewer::new_playout_sync(pipeline.get());

  auto capture = capture::build_capture_bin(settings);
  if (!capture) return fail(std::move(capture.error()));

  // Neither end has a STUN server: the two meet over host candidates.
  auto sender = make_element("webrtcbin", "sender", "webrtcbin missing");
  if (!sender) return fail(std::move(sender.error()));
  gst_util_set_object_arg(G_OBJECT(sender->get()), "bundle-policy", "max-bundle");
  auto receiver = make_element("webrtcbin", "receiver", "webrtcbin missing");
  if (!receiver) return fail(std::move(receiver.error()));
  webrtc::apply_bundle_policy(receiver->get());
  if (auto configured = configure_rtpbin(receiver->get(), window.has_value()); !configured) return configured;

  GstBin* bin = GST_BIN(pipeline.get());
  // The bin adds its own references while the local pointers keep theirs, so the receiver is still
  // valid when its handler is disconnected at the end of the run.
  for (GstElement* element : {capture->bin.get(), sender->get(), receiver->get()}) {
    if (!gst_bin_add(bin, element)) return fail("Failed to add element");
  }
  auto sent = link_loopback_video(bin, capture->bin.get(), settings.codec, settings.fps);
  if (!sent) return fail(std::move(sent.error()));
  auto caps_source = get_static_pad(sent->get(), "src");
  if (!caps_source) return fail("capsfilter has no src pad");
  auto sender_link = link_to_webrtcbin_sink(sender->get(), caps_source.get());
  if (!sender_link) return fail(std::move(sender_link.error()));

  std::shared_ptr<viewer::ReceiveWorkerState> workers = viewer::new_receive_worker_state();
  viewer::VideoReceiveTarget target = window ? viewer::VideoReceiveTarget{window->handles()}
                                             : viewer::VideoReceiveTarget{viewer::FileTarget{path, std::string(settings.encoder)}};
  viewer::LoopbackPadAddedContext context{
      .pipeline = pipeline.get(),
      .workers = workers,
      .playout_sync = playout_sync,
      .video_target = viewer::new_video_target_slot(std::move(target)),
  };
  if (window) {
    context.overlay_state = window->handles().overlay_state;
    context.window = window->handles();
  }
  // This has to precede the switch to PLAYING: the receiver's pads appear once media is
  // negotiated, and one added before the handler exists would stay unlinked.
  const gulong pad_added = viewer::connect_loopback_pad_added(receiver->get(), std::move(context));
  webrtc::connect_loopback_signals(sender->get(), receiver->get());

  std::function<bool()> window_open;
  // `window` is captured by reference and outlives the run, which finishes before this function
  // returns.
  if (window) window_open = [&window] { return window->open(); };
  LoopbackReceiver ending{receiver->get(), pad_added, workers, watch_peer_connected(sender->get())};
  Status result = run_pipeline_until_done(pipeline.get(), seconds, window_open, std::move(ending));
  release_webrtcbin_sink(*sender_link);
  return result;
}

// GStreamer is initialised before the settings are chosen and before any element is made.
Status run_loopback_subcommand(const Loopback& loopback) {
  if (auto ready = init_gstreamer(); !ready) return ready;
  auto settings = capture::choose_capture_settings(loopback.quality, loopback.hwnd);
  if (!settings) return fail(std::move(settings.error()));
  output::out_line(fmt::format("Loopback hwnd {} as {} at {} kbps / {} fps", loopback.hwnd, codec_name(settings->codec),
                               settings->bitrate, settings->fps));
  if (loopback.show) {
    auto window = viewer::start_playback_window(std::string(kWindowTitle), false, 0, kWindowWidth, kWindowHeight);
    if (!window) return fail(std::move(window.error()));
    return run_loopback_command(*settings, LoopbackOutput{std::move(*window)}, loopback.seconds);
  }
  // A failed run returns its own error here, so the file is reported only after a run that
  // succeeded.
  if (auto ran = run_loopback_command(*settings, LoopbackOutput{loopback.out}, loopback.seconds); !ran) return ran;
  return report_written_file(loopback.out);
}

}  // namespace tandor::engine
