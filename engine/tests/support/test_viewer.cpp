/*
 * Joins a share through the relay as a viewer and counts what arrives instead of showing it. The
 * constructor starts a pipeline around a webrtcbin, connects the signalling client and sends a
 * join; from then on a reader task feeds offers and ICE candidates to the webrtcbin. Each incoming
 * stream gets its own branch, whose sink reports every buffer to shared counters. Streaming
 * threads, runtime tasks and the test thread meet only in those counters, which the waiting
 * methods poll. Setup errors are collected as failures rather than thrown.
 */
#include "engine/tests/support/test_viewer.hpp"

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include "common/async/runtime.hpp"
#include "common/async/task.hpp"
#include "engine/src/media/jitter_buffer.hpp"
#include "engine/src/webrtc/negotiation.hpp"
#include "engine/src/webrtc/peer_element.hpp"
#include "signal/src/client/signal_client.hpp"

namespace tandor::engine::testing {
namespace {

namespace message = signal::message;
using Clock = std::chrono::steady_clock;
// Ten seconds of decoded sound at most; older samples go.
constexpr std::size_t kHeardLimit = 10 * kHeardRate;

// Shared between GStreamer's streaming threads, the runtime's tasks and the test thread. `mutex`
// guards the connection times and the failures, `sound_mutex` the decoded sound; the three totals
// are atomic and need neither. The option fields are set before the pipeline starts and only read
// afterwards, so they have no lock.
struct Counters {
  std::atomic<std::uint64_t> video_frames{0};
  std::atomic<std::uint64_t> key_frames{0};
  std::atomic<std::uint64_t> audio_packets{0};
  std::mutex mutex;
  std::optional<Clock::time_point> connected_at;
  std::optional<std::chrono::milliseconds> first_frame_after_connect;
  std::vector<std::string> failures;
  bool decode = true;
  std::string decoded_tail;
  std::function<void(GstElement*)> on_frames_sink;
  bool decode_sound = false;
  std::mutex sound_mutex;
  std::deque<std::int16_t> heard;
  // Counts every sample ever decoded and does not go down when old ones leave `heard`, so `listen`
  // can tell how much is new since it began.
  std::uint64_t heard_total = 0;

  void failed(std::string text) {
    std::lock_guard lock(mutex);
    failures.push_back(std::move(text));
  }
};

void count_frame(GstElement*, GstBuffer*, GstPad*, gpointer data) {
  auto* counters = static_cast<Counters*>(data);
  // Only the first frame goes on to take the lock; each later one costs a single atomic add.
  if (counters->video_frames.fetch_add(1) != 0) return;
  std::lock_guard lock(counters->mutex);
  if (counters->connected_at) {
    counters->first_frame_after_connect =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *counters->connected_at);
  }
}

void count_packet(GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
  auto* counters = static_cast<Counters*>(data);
  if (counters->decode_sound) {
    GstMapInfo map{};
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const auto* samples = reinterpret_cast<const std::int16_t*>(map.data);
      // The branch's caps fix the format to 16-bit mono, so two bytes are one sample: a buffer of
      // 1920 bytes holds 960 samples, or 20 ms at 48 kHz.
      const std::size_t count = map.size / sizeof(std::int16_t);
      std::lock_guard lock(counters->sound_mutex);
      counters->heard.insert(counters->heard.end(), samples, samples + count);
      counters->heard_total += count;
      while (counters->heard.size() > kHeardLimit) counters->heard.pop_front();
      gst_buffer_unmap(buffer, &map);
    }
  }
  counters->audio_packets.fetch_add(1);
}

GstPadProbeReturn count_key_frame(GstPad*, GstPadProbeInfo* info, gpointer data) {
  // A buffer without the delta flag does not depend on earlier ones, which makes it a key frame.
  if (!GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT)) {
    static_cast<Counters*>(data)->key_frames.fetch_add(1);
  }
  return GST_PAD_PROBE_OK;
}

void link_incoming(GstElement* webrtcbin, GstPad* pad, gpointer data) {
  // Sink pads are announced by the same signal; only source pads carry received media.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  auto* counters = static_cast<Counters*>(data);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  // A new pad may have no caps negotiated yet; what it could carry then still names the media and
  // the encoding.
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* description = gst_caps_get_structure(caps, 0);
  const char* media = gst_structure_get_string(description, "media");
  const char* encoding = gst_structure_get_string(description, "encoding-name");
  bool video = media != nullptr && std::string_view(media) == "video";
  bool h265 = encoding != nullptr && std::string_view(encoding) == "H265";
  gst_caps_unref(caps);
  GstElement* pipeline = GST_ELEMENT(gst_element_get_parent(webrtcbin));
  GError* error = nullptr;
  // Without sound decoding, audio stays as RTP, so each hand-off is one packet.
  std::string chain = "queue ! fakesink name=packets signal-handoffs=true sync=false";
  if (!video && counters->decode_sound) {
    chain = "queue ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,channels=1,rate=" +
            std::to_string(kHeardRate) + " ! fakesink name=packets signal-handoffs=true sync=false";
  }
  if (video) {
    // Any video that is not named H265 is built as H264.
    std::string codec = h265 ? "h265" : "h264";
    // The depayloader and decoder settings of the engine's viewer, where this GStreamer has them.
    chain = "queue ! rtp" + codec + "depay name=depay " + (h265 ? "" : "request-keyframe=true wait-for-keyframe=true ") + "! ";
    if (counters->decode) {
      // For H264 with the default tail the whole chain reads: queue, rtph264depay, h264parse,
      // avdec_h264, then the counting fakesink.
      chain += codec + "parse ! avdec_" + codec +
               " automatic-request-sync-points=true discard-corrupted-frames=true ! " + counters->decoded_tail;
    } else {
      chain += kFramesSink;
    }
  }
  // TRUE exposes the branch's unlinked end as a ghost pad, which is the "sink" pad asked for
  // further down.
  GstElement* branch = gst_parse_bin_from_description(chain.c_str(), TRUE, &error);
  if (branch == nullptr) {
    counters->failed(error != nullptr ? error->message : "branch did not build");
    g_clear_error(&error);
    gst_object_unref(pipeline);
    return;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(branch), video ? "frames" : "packets");
  // Connected while the branch is still outside the pipeline, so no buffer can pass uncounted. The
  // same goes for the caller's hook and the key frame probe.
  g_signal_connect(sink, "handoff", G_CALLBACK(video ? count_frame : count_packet), counters);
  if (video && counters->on_frames_sink) counters->on_frames_sink(sink);
  gst_object_unref(sink);
  if (GstElement* depay = video ? gst_bin_get_by_name(GST_BIN(branch), "depay") : nullptr) {
    GstPad* depayed = gst_element_get_static_pad(depay, "src");
    gst_pad_add_probe(depayed, GST_PAD_PROBE_TYPE_BUFFER, count_key_frame, counters, nullptr);
    gst_object_unref(depayed);
    gst_object_unref(depay);
  }
  // The branch joins the pipeline and takes on its state before the pad is linked; buffers pushed
  // into a branch that is not yet running would be refused.
  gst_bin_add(GST_BIN(pipeline), branch);
  gst_element_sync_state_with_parent(branch);
  GstPad* branch_sink = gst_element_get_static_pad(branch, "sink");
  if (GST_PAD_LINK_FAILED(gst_pad_link(pad, branch_sink))) counters->failed("could not link an incoming stream");
  gst_object_unref(branch_sink);
  gst_object_unref(pipeline);
}

void note_connection(GObject* webrtcbin, GParamSpec*, gpointer data) {
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtcbin, "connection-state", &state, nullptr);
  if (state != GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) return;
  auto* counters = static_cast<Counters*>(data);
  std::lock_guard lock(counters->mutex);
  // Only the first time counts: a connection that drops and comes back does not move the start of
  // the measurement.
  if (!counters->connected_at) counters->connected_at = Clock::now();
}

}  // namespace

// The optional members are filled in the order the constructor gets to them. One that is still
// empty means setup stopped before it, and `leave` checks for that.
struct TestViewer::Impl {
  Counters counters;
  std::optional<async::Runtime> runtime;
  std::optional<signal::client::SignalClient> client;
  std::optional<async::JoinHandle<void>> reader;
  GstElement* pipeline = nullptr;
  GstElement* webrtcbin = nullptr;
  std::optional<webrtc::IceCandidateLogger> logger;
  bool left = false;
};

namespace {

// Runs until the incoming channel ends or `leave` aborts it. It uses the client through a bare
// pointer, so it must have finished before the client is given up. An offer that does not parse is
// noted and skipped, and the next signal is still handled.
boost::asio::awaitable<void> read_signals(TestViewer::Impl* impl, webrtc::FailureSender failures) {
  while (auto signal = co_await impl->client->incoming.recv()) {
    if (auto* sdp = std::get_if<message::Sdp>(&*signal)) {
      auto offer = webrtc::parse_session_description(sdp->kind, sdp->sdp);
      if (!offer) {
        impl->counters.failed(offer.error().full());
        continue;
      }
      webrtc::install_viewer_offer(impl->webrtcbin, std::move(*offer), impl->client->outgoing, failures, nullptr);
    } else if (auto* ice = std::get_if<message::Ice>(&*signal)) {
      webrtc::add_remote_ice_candidate(impl->webrtcbin, ice->mline, ice->candidate, *impl->logger);
    } else if (auto* error = std::get_if<message::Error>(&*signal)) {
      impl->counters.failed("relay: " + error->message);
    }
  }
}

boost::asio::awaitable<void> drain_failures(TestViewer::Impl* impl, async::UnboundedReceiver<webrtc::NegotiationFailure> failures) {
  while (auto failure = co_await failures.recv()) impl->counters.failed(failure->reason);
}

}  // namespace

// A step that cannot be done is noted in the failures. Without a runtime, a webrtcbin or a relay
// connection the constructor returns early and leaves a viewer that counts nothing, so a test that
// waits in vain should look at figures().failures.
TestViewer::TestViewer(std::string server, std::string code, ViewerOptions options) : impl_(std::make_unique<Impl>()) {
  gst_init(nullptr, nullptr);
  impl_->counters.decode = options.decode;
  impl_->counters.decoded_tail = std::move(options.decoded_tail);
  impl_->counters.on_frames_sink = std::move(options.on_frames_sink);
  impl_->counters.decode_sound = options.decode_sound;
  auto runtime = async::build_async_runtime(2);
  if (!runtime) {
    impl_->counters.failed(runtime.error().full());
    return;
  }
  impl_->runtime.emplace(std::move(*runtime));
  // Turns the floating reference of a new element into one this object owns; the destructor gives
  // it back.
  impl_->pipeline = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)));
  auto webrtcbin = webrtc::make_webrtcbin("viewer");
  if (!webrtcbin) {
    impl_->counters.failed(webrtcbin.error().full());
    return;
  }
  // A borrowed pointer: the pipeline's own reference keeps the element alive from the next line
  // on.
  impl_->webrtcbin = webrtcbin->get();
  gst_bin_add(GST_BIN(impl_->pipeline), impl_->webrtcbin);
  if (options.receive_buffering) {
    if (auto buffering = configure_rtpbin(impl_->webrtcbin, true); !buffering) {
      impl_->counters.failed(buffering.error().full());
    }
  }
  // Both handlers are in place before the pipeline plays and before anything is negotiated, so no
  // pad and no change of state is missed.
  g_signal_connect(impl_->webrtcbin, "pad-added", G_CALLBACK(link_incoming), &impl_->counters);
  g_signal_connect(impl_->webrtcbin, "notify::connection-state", G_CALLBACK(note_connection), &impl_->counters);
  impl_->logger.emplace("watch");
  gst_element_set_state(impl_->pipeline, GST_STATE_PLAYING);

  auto client = impl_->runtime->block_on(signal::client::connect_signal_client(server));
  if (!client) {
    impl_->counters.failed(client.error().full());
    return;
  }
  impl_->client.emplace(std::move(*client));
  // Hooked up before the join is sent, so candidates found once an offer is answered already have
  // a way to the relay.
  webrtc::connect_ice_candidate_handler(impl_->webrtcbin, impl_->client->outgoing, "", *impl_->logger);
  impl_->client->outgoing.send(message::Signal{message::Join{std::move(code), false}});
  auto failures = async::make_unbounded<webrtc::NegotiationFailure>();
  auto executor = impl_->runtime->executor();
  impl_->reader = async::spawn(executor, read_signals(impl_.get(), failures.sender));
  async::spawn(executor, drain_failures(impl_.get(), std::move(failures.receiver)));
}

// `leave` brings the pipeline to NULL first, as GStreamer requires before an element's last
// reference is dropped.
TestViewer::~TestViewer() {
  leave();
  if (impl_->pipeline != nullptr) gst_object_unref(impl_->pipeline);
}

// The order matters. The reader is stopped and joined before the client it reads from is moved
// away, and the runtime is shut down last because both earlier steps block on it. Later calls
// return at once, so a test may leave early and the destructor can still call this.
void TestViewer::leave() {
  if (impl_->left) return;
  impl_->left = true;
  if (impl_->reader) {
    impl_->reader->abort();
    impl_->runtime->block_on(impl_->reader->join());
  }
  if (impl_->client) impl_->runtime->block_on(signal::client::close_signal_client(std::move(*impl_->client)));
  impl_->client.reset();
  if (impl_->pipeline != nullptr) gst_element_set_state(impl_->pipeline, GST_STATE_NULL);
  if (impl_->runtime) impl_->runtime->shutdown();
}

// The totals are read one after the other while streams may still be running, so they are not one
// exact instant.
ViewerFigures TestViewer::figures() const {
  ViewerFigures figures;
  figures.video_frames = impl_->counters.video_frames.load();
  figures.key_frames = impl_->counters.key_frames.load();
  figures.audio_packets = impl_->counters.audio_packets.load();
  std::lock_guard lock(impl_->counters.mutex);
  figures.first_frame_after_connect = impl_->counters.first_frame_after_connect;
  figures.failures = impl_->counters.failures;
  return figures;
}

namespace {

// The goal is relative to the count at the time of the call: with 120 frames counted and 30 more
// wanted, it waits for 150. The check after the loop catches what arrived during the last sleep.
bool wait_until(const std::atomic<std::uint64_t>& counter, std::uint64_t more, std::chrono::milliseconds limit) {
  const auto goal = counter.load() + more;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (counter.load() >= goal) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return counter.load() >= goal;
}

}  // namespace

bool TestViewer::wait_for_frames(std::uint64_t frames, std::chrono::milliseconds limit) const {
  return wait_until(impl_->counters.video_frames, frames, limit);
}

bool TestViewer::wait_for_audio(std::uint64_t packets, std::chrono::milliseconds limit) const {
  return wait_until(impl_->counters.audio_packets, packets, limit);
}

std::vector<std::int16_t> TestViewer::listen(std::chrono::milliseconds length, std::chrono::milliseconds limit) const {
  auto& counters = impl_->counters;
  // 500 ms gives 500 * 48000 / 1000 = 24000 samples.
  const auto wanted = static_cast<std::uint64_t>(length.count()) * kHeardRate / 1000;
  std::uint64_t start = 0;
  {
    std::lock_guard lock(counters.sound_mutex);
    start = counters.heard_total;
  }
  const auto deadline = Clock::now() + limit;
  for (;;) {
    {
      std::lock_guard lock(counters.sound_mutex);
      // Samples decoded since the call began, but no more than are still held, since the oldest
      // may have been dropped.
      const std::uint64_t fresh = std::min<std::uint64_t>(counters.heard_total - start, counters.heard.size());
      if (fresh >= wanted || Clock::now() >= deadline) {
        // The result starts at the oldest fresh sample, not at the newest. With 30000 fresh and
        // 24000 wanted, it goes back 30000 from the end and returns the first 24000 of them.
        auto first = counters.heard.end() - static_cast<std::ptrdiff_t>(fresh);
        return {first, first + static_cast<std::ptrdiff_t>(std::min(fresh, wanted))};
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tandor::engine::testing
