/*
 * Checks session negotiation at three levels: the parsing of promise replies, an answer that
 * webrtcbin refuses, and complete sessions between two real elements. In the largest test the
 * callbacks of both elements put their offer, answer and candidates on queues, and a pump thread
 * carries them across in place of a signalling server. Decoded frames are counted on streaming
 * threads while the test thread waits for ten of them or a deadline. The order matters there:
 * handlers first, then the running pipelines, then the offer, and at the end the pump is joined
 * before results are read. The last test lets two elements in one pipeline negotiate without a
 * pump.
 */
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/src/media/rtp_payload.hpp"
#include "engine/src/webrtc/negotiation.hpp"
#include "engine/src/webrtc/peer_element.hpp"
#include "engine/tests/webrtc/webrtc_test_support.hpp"
#include "tests/support/scoped_env.hpp"

namespace tandor::engine::webrtc {
namespace {

using namespace std::chrono_literals;
using signal::message::Ice;
using signal::message::Sdp;
using signal::message::Signal;
using testing::CapturedStream;
using testing::RecordingTracker;

// Session lines only, with no media section. That is enough for the parser, and enough for a
// description that webrtcbin can be asked to install.
constexpr const char* kMinimalSdp =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n";

// Promises are reference counted, so the deleter drops one reference instead of freeing the
// object.
struct PromiseFree {
  void operator()(GstPromise* promise) const { gst_promise_unref(promise); }
};
using PromisePtr = std::unique_ptr<GstPromise, PromiseFree>;

// The promise takes over the reply structure. A null reply is allowed too: the promise then counts
// as replied but has no structure to read.
PromisePtr replied_with(GstStructure* reply) {
  PromisePtr promise(gst_promise_new());
  gst_promise_reply(promise.get(), reply);
  return promise;
}

// Ownership moves twice: the value takes the description without copying it, and the structure
// then takes the value. The caller must free neither. A null description yields a field of the
// right type that holds nothing, which one case below depends on.
GstStructure* reply_holding(const char* field, GstWebRTCSessionDescription* description) {
  GstStructure* reply = gst_structure_new_empty("application/x-gst-promise");
  GValue value = G_VALUE_INIT;
  g_value_init(&value, GST_TYPE_WEBRTC_SESSION_DESCRIPTION);
  g_value_take_boxed(&value, description);
  gst_structure_take_value(reply, field, &value);
  return reply;
}

// The new description owns the parsed message, so only the description has to be freed.
GstWebRTCSessionDescription* minimal_description(GstWebRTCSDPType type) {
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new_from_text(kMinimalSdp, &message);
  return gst_webrtc_session_description_new(type, message);
}

TEST(CreatedDescription, EveryReplyWithoutAUsableDescriptionIsAFailure) {
  // Must run before the table is built, because its rows already create GStreamer structures and
  // descriptions.
  gst_init(nullptr, nullptr);
  GError* error = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "no codecs");
  struct Case {
    const char* field;
    GstStructure* reply;
    const char* expected;  // the failure, or the SDP's first line on success
  };
  // The rows separate three ways of having no description. An absent field, such as an "offer"
  // reply read as "answer", gives "no description". A field of another type or with a null value
  // gives "invalid", and a description without a message gives "unreadable".
  const Case cases[] = {
      {"offer", gst_structure_new("application/x-gst-promise", "error", G_TYPE_ERROR, error, nullptr),
       "creating offer failed: no codecs"},
      {"offer", nullptr, "creating offer returned no description"},
      {"answer", reply_holding("offer", minimal_description(GST_WEBRTC_SDP_TYPE_OFFER)),
       "creating answer returned no description"},
      {"offer", gst_structure_new("application/x-gst-promise", "offer", G_TYPE_STRING, "v=0", nullptr),
       "creating offer returned an invalid description"},
      {"offer", reply_holding("offer", nullptr), "creating offer returned an invalid description"},
      {"offer", reply_holding("offer", gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, nullptr)),
       "creating offer returned an unreadable description"},
      {"answer", reply_holding("answer", minimal_description(GST_WEBRTC_SDP_TYPE_ANSWER)), "v=0\r\n"},
  };
  // The structure in the first row holds its own copy of the error, so this one can go before the
  // loop runs.
  g_error_free(error);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Each promise consumes the reply of its row, so the table can be walked only once.
    auto promise = replied_with(c.reply);
    auto created = take_created_description(promise.get(), c.field);
    const GstStructure* reply = gst_promise_get_reply(promise.get());
    // The type check keeps out the row whose "offer" is a string, since that value can't be read
    // as a boxed description.
    if (reply != nullptr && gst_structure_has_field_typed(reply, c.field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION)) {
      // Give the description without a message one before the reply frees it.
      auto* held = static_cast<GstWebRTCSessionDescription*>(g_value_get_boxed(gst_structure_get_value(reply, c.field)));
      if (held != nullptr && held->sdp == nullptr) gst_sdp_message_new(&held->sdp);
    }
    // Only the last row expects an SDP line, and it is an answer, which is why the type below is
    // fixed.
    if (std::string_view(c.expected).starts_with("v=0")) {
      ASSERT_TRUE(created.has_value()) << created.error().full();
      EXPECT_TRUE(created->sdp.starts_with(c.expected)) << created->sdp;
      EXPECT_EQ(created->description->type, GST_WEBRTC_SDP_TYPE_ANSWER);
      continue;
    }
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().message(), c.expected);
  }
}

// A pipeline that owns one webrtcbin and is stopped when the test ends.
struct PeerPipeline {
  // A new pipeline comes with a floating reference. Sinking it turns it into a real one, which the
  // smart pointer then adopts.
  explicit PeerPipeline(const char* name) : pipeline(adopt(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(name))))) {}
  // An element has to be back in the NULL state before its last reference goes, and this
  // destructor body runs before the member releases the pipeline.
  ~PeerPipeline() { gst_element_set_state(pipeline.get(), GST_STATE_NULL); }
  // The bin sinks a floating element, and takes a further reference to one that already has an
  // owner. An element from make_webrtcbin is therefore held by both the bin and the caller.
  void add(GstElement* element) { gst_bin_add(GST_BIN(pipeline.get()), element); }
  GstPtr<GstElement> pipeline;
};

// Polls every 10 ms instead of blocking, so a message that never comes ends in nullopt and a
// failed assertion, not a hung test. The deadline is checked before each poll, so a zero timeout
// returns without looking at the queue.
template <class T>
std::optional<T> receive_within(async::UnboundedReceiver<T>& receiver, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto item = receiver.try_recv()) return item;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST(HostAnswer, RejectedAnswerIsReportedAndNothingStreams) {
  gst_init(nullptr, nullptr);
  tandor::testing::ScopedEnv env;
  // Has to be set before make_webrtcbin, which applies the setting to the element it creates.
  env.set(kStunServerVariable, "");
  auto webrtcbin = make_webrtcbin("viewer-p2");
  ASSERT_TRUE(webrtcbin.has_value());
  PeerPipeline host("rejecting-host");
  host.add(webrtcbin->get());
  gst_element_set_state(host.pipeline.get(), GST_STATE_PLAYING);

  // No offer was made, so an answer has nothing to answer.
  auto answer = parse_session_description("answer", kMinimalSdp);
  ASSERT_TRUE(answer.has_value());
  auto failures = async::make_unbounded<NegotiationFailure>();
  std::atomic<int> redraws{0};
  CapturedStream out(STDOUT_FILENO);
  install_host_answer(webrtcbin->get(), std::move(*answer), "p2", failures.sender, [&] { ++redraws; });
  // The refusal is reported asynchronously. Waiting for it first gives the two negative checks
  // below a meaning, as the attempt is over by the time they look.
  auto failure = receive_within(failures.receiver, 10s);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->peer, "p2");
  // Only the prefix is compared, because the rest of the reason is text from GStreamer.
  EXPECT_TRUE(failure->reason.starts_with("could not install answer: installing remote answer failed: "))
      << failure->reason;
  EXPECT_EQ(redraws.load(), 0);
  EXPECT_EQ(out.finish().find("streaming to"), std::string::npos);
}

// What the pump saw travel between the two sides.
struct Exchange {
  std::mutex mutex;
  std::vector<Sdp> descriptions;
  std::vector<Ice> candidates;
  std::vector<std::string> errors;
};

// What the pump needs to deliver a signal. The two element pointers are borrowed, so their owners
// in the test must outlive the pump thread.
struct Sides {
  GstElement* host;
  GstElement* viewer;
  async::UnboundedSender<Signal> viewer_outgoing;
  FailureSender failures;
  std::shared_ptr<StageEventSink> tracker;
  IceCandidateLogger host_logger;
  IceCandidateLogger viewer_logger;
  std::function<void()> redraw;
};

// Plays the viewer's signalling side. A description is recorded before it is parsed, so one that
// fails to parse still shows up in the list, with its reason in errors. Installing the offer is
// what makes the viewer produce an answer, which comes back through viewer_outgoing and then
// carry_from_viewer.
void carry_from_host(const Sides& sides, Signal signal, Exchange& seen) {
  std::lock_guard lock(seen.mutex);
  if (auto* sdp = std::get_if<Sdp>(&signal)) {
    seen.descriptions.push_back(*sdp);
    auto offer = parse_session_description(sdp->kind, sdp->sdp);
    if (!offer) {
      seen.errors.push_back(offer.error().full());
      return;
    }
    install_viewer_offer(sides.viewer, std::move(*offer), sides.viewer_outgoing, sides.failures, sides.tracker);
  } else if (auto* ice = std::get_if<Ice>(&signal)) {
    seen.candidates.push_back(*ice);
    add_remote_ice_candidate(sides.viewer, ice->mline, ice->candidate, sides.viewer_logger);
  }
}

void carry_from_viewer(const Sides& sides, Signal signal, Exchange& seen) {
  std::lock_guard lock(seen.mutex);
  if (auto* sdp = std::get_if<Sdp>(&signal)) {
    seen.descriptions.push_back(*sdp);
    auto answer = parse_session_description(sdp->kind, sdp->sdp);
    if (!answer) {
      seen.errors.push_back(answer.error().full());
      return;
    }
    // The answer closes the round trip, so nothing is sent back from here. The peer name and the
    // redraw callback let the test see that the host announced its new viewer once.
    install_host_answer(sides.host, std::move(*answer), "p1", sides.failures, sides.redraw);
  } else if (auto* ice = std::get_if<Ice>(&signal)) {
    seen.candidates.push_back(*ice);
    add_remote_ice_candidate(sides.host, ice->mline, ice->candidate, sides.host_logger);
  }
}

// Runs on a streaming thread for each buffer that reaches the fakesink, so the counter has to be
// atomic.
void count_frame(GstElement*, GstBuffer*, GstPad*, gpointer data) { static_cast<std::atomic<int>*>(data)->fetch_add(1); }

void decode_incoming(GstElement* webrtcbin, GstPad* pad, gpointer data) {
  // The signal fires for sink pads as well, and only source pads carry received media.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GError* error = nullptr;
  // TRUE exposes the unlinked end of the queue as a ghost pad named "sink", which is looked up
  // below to link the branch.
  GstElement* branch = gst_parse_bin_from_description(
      "queue ! rtph264depay ! avdec_h264 ! fakesink name=frames signal-handoffs=true sync=false", TRUE, &error);
  if (branch == nullptr) {
    g_clear_error(&error);
    return;
  }
  auto sink = adopt(gst_bin_get_by_name(GST_BIN(branch), "frames"));
  g_signal_connect(sink.get(), "handoff", G_CALLBACK(count_frame), data);
  auto pipeline = adopt(gst_element_get_parent(webrtcbin));
  // The branch must share a parent with webrtcbin before the pads can be linked, and it is brought
  // to the pipeline's state first so that it can accept data as soon as the link exists. The
  // pipeline takes over the floating reference, so the branch isn't released here.
  gst_bin_add(GST_BIN(pipeline.get()), branch);
  gst_element_sync_state_with_parent(branch);
  auto sink_pad = adopt(gst_element_get_static_pad(branch, "sink"));
  gst_pad_link(pad, sink_pad.get());
}

// The address field of a candidate line.
std::string candidate_address(const std::string& candidate) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  // Splits on single spaces and stops after five fields, as the address is the fifth. For
  // "candidate:1 1 UDP 100 host.local 5000 typ host" the result is "host.local". A line with fewer
  // fields gives an empty string.
  while (at < candidate.size() && fields.size() < 5) {
    std::size_t end = candidate.find(' ', at);
    if (end == std::string::npos) end = candidate.size();
    fields.push_back(candidate.substr(at, end - at));
    at = end + 1;
  }
  return fields.size() == 5 ? fields[4] : std::string();
}

// Reading a string property hands out a copy that must be freed. An unset property becomes an
// empty string, so callers have no null to handle.
std::string gst_string_property(GObject* object, const char* name) {
  gchar* value = nullptr;
  g_object_get(object, name, &value, nullptr);
  std::string text = value != nullptr ? value : "";
  g_free(value);
  return text;
}

// The defaults double as the result for an unreadable certificate: no key type and an empty
// fingerprint.
struct Certificate {
  int key_type = EVP_PKEY_NONE;
  std::string fingerprint;  // SHA-256 of the DER, as an SDP "a=fingerprint" writes it
};

Certificate read_certificate(const std::string& pem) {
  Certificate read;
  // The BIO reads straight from the string's memory without copying, so pem must stay alive until
  // the BIO is freed. The parsed certificate no longer depends on it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (certificate == nullptr) return read;
  read.key_type = EVP_PKEY_get_base_id(X509_get0_pubkey(certificate));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  X509_digest(certificate, EVP_sha256(), digest, &size);
  // Two upper-case hex digits per byte with colons between them, so 0x0A 0xFF becomes "0A:FF". The
  // result is compared as plain text with the SDP, so the letter case matters.
  for (unsigned int i = 0; i < size; ++i) read.fingerprint += fmt::format("{}{:02X}", i == 0 ? "" : ":", digest[i]);
  X509_free(certificate);
  return read;
}

// The "sha-256" fingerprint an element's description announces, at session or media level.
std::string announced_fingerprint(GstElement* webrtcbin, const char* which) {
  GstWebRTCSessionDescription* description = nullptr;
  g_object_get(webrtcbin, which, &description, nullptr);
  if (description == nullptr) return {};
  std::string value;
  if (const gchar* session = gst_sdp_message_get_attribute_val(description->sdp, "fingerprint")) value = session;
  // Looks at the media sections only when the session level has no fingerprint, and stops at the
  // first one found.
  for (guint i = 0; value.empty() && i < gst_sdp_message_medias_len(description->sdp); ++i) {
    if (const gchar* media = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(description->sdp, i), "fingerprint")) {
      value = media;
    }
  }
  gst_webrtc_session_description_free(description);
  constexpr std::string_view kHash = "sha-256 ";
  // A value with another hash name keeps that name, so it can't match a SHA-256 fingerprint by
  // accident.
  return value.starts_with(kHash) ? value.substr(kHash.size()) : value;
}

// The DTLS transport of an element's first transceiver.
GObject* first_transport(GstElement* webrtcbin) {
  // Every object fetched on the way, from transceiver to receiver to transport, arrives with its
  // own reference. The first two are dropped once the next is in hand, and the caller must unref
  // the transport. A missing link in the chain gives null.
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_signal_emit_by_name(webrtcbin, "get-transceiver", 0, &transceiver);
  if (transceiver == nullptr) return nullptr;
  GstWebRTCRTPReceiver* receiver = nullptr;
  g_object_get(transceiver, "receiver", &receiver, nullptr);
  gst_object_unref(transceiver);
  if (receiver == nullptr) return nullptr;
  GObject* transport = nullptr;
  g_object_get(receiver, "transport", &transport, nullptr);
  gst_object_unref(receiver);
  return transport;
}

TEST(HostAndViewer, NegotiateThroughTheCallbacksAndTheViewerDecodesVideo) {
  if (!testing::has_non_loopback_ipv4()) {
    GTEST_SKIP() << "no IPv4 interface besides loopback: ICE gathers no candidates (run inside a network namespace "
                    "with a veth pair)";
  }
  gst_init(nullptr, nullptr);
  tandor::testing::ScopedEnv env;
  env.set(kStunServerVariable, "");

  GError* error = nullptr;
  PeerPipeline host("host-pipeline");
  // At 30 frames a second, key-int-max=30 puts a key frame in the stream at least once a second,
  // and config-interval=-1 repeats the parameter sets with each one. A viewer that connects late
  // can therefore begin decoding soon.
  GstElement* source = gst_parse_bin_from_description(
      "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1 ! "
      "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30 ! h264parse ! "
      "rtph264pay config-interval=-1 ! capsfilter name=rtp-caps",
      TRUE, &error);
  ASSERT_NE(source, nullptr) << (error != nullptr ? error->message : "");
  gst_bin_add(GST_BIN(host.pipeline.get()), source);
  auto caps_filter = adopt(gst_bin_get_by_name(GST_BIN(source), "rtp-caps"));
  CapsPtr rtp_caps = make_rtp_video_caps(VideoCodec::H264, 30);
  g_object_set(caps_filter.get(), "caps", rtp_caps.get(), nullptr);

  auto host_bin = make_webrtcbin("viewer-p1");
  auto viewer_bin = make_webrtcbin("viewer");
  ASSERT_TRUE(host_bin && viewer_bin);
  host.add(host_bin->get());
  auto source_pad = adopt(gst_element_get_static_pad(source, "src"));
  // Requesting the pad is what creates the host's transceiver. It must happen before the offer,
  // which would otherwise have no video to describe.
  auto webrtc_sink = adopt(gst_element_request_pad_simple(host_bin->get(), "sink_%u"));
  ASSERT_EQ(gst_pad_link(source_pad.get(), webrtc_sink.get()), GST_PAD_LINK_OK);
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(webrtc_sink.get(), "transceiver", &transceiver, nullptr);
  ASSERT_NE(transceiver, nullptr);
  g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
  enable_transceiver_nack(transceiver);
  gboolean nack = FALSE;
  g_object_get(transceiver, "do-nack", &nack, nullptr);
  EXPECT_TRUE(nack);
  gst_object_unref(transceiver);

  PeerPipeline viewer("viewer-pipeline");
  viewer.add(viewer_bin->get());
  std::atomic<int> frames{0};
  g_signal_connect(viewer_bin->get(), "pad-added", G_CALLBACK(decode_incoming), &frames);

  auto host_out = async::make_unbounded<Signal>();
  auto viewer_out = async::make_unbounded<Signal>();
  auto failures = async::make_unbounded<NegotiationFailure>();
  auto tracker = std::make_shared<RecordingTracker>();
  std::atomic<int> redraws{0}, connected{0};
  std::mutex hook_mutex;
  std::vector<std::string> hook_failures;
  IceCandidateLogger host_logger("host-viewer-1");
  IceCandidateLogger viewer_logger("watch");

  ConnectionHooks host_hooks{[&] { ++connected; },
                             [&](std::string reason) {
                               std::lock_guard lock(hook_mutex);
                               hook_failures.push_back(std::move(reason));
                             }};
  // The viewer shares the failure hook but has no connected hook, so the connected counter speaks
  // for the host alone.
  ConnectionHooks viewer_hooks{{}, host_hooks.on_failed};
  // Capture begins before the handlers are attached, so the earliest state lines are included.
  CapturedStream out(STDOUT_FILENO);
  // The host gets no tracker. The stage events checked at the end can therefore come only from the
  // viewer's side.
  watch_connection_states(host_bin->get(), "host->p1", host_logger.role(), host_logger, host_hooks, nullptr);
  watch_connection_states(viewer_bin->get(), "watch", "watch", viewer_logger, viewer_hooks, tracker);
  connect_ice_candidate_handler(host_bin->get(), host_out.sender, "p1", host_logger);
  connect_ice_candidate_handler(viewer_bin->get(), viewer_out.sender, "", viewer_logger);

  Sides sides{host_bin->get(), viewer_bin->get(), viewer_out.sender, failures.sender, tracker, host_logger,
              viewer_logger, [&] { ++redraws; }};
  Exchange seen;
  std::atomic<bool> stop{false};
  // Drains both queues, then sleeps 5 ms. All signals cross on this one thread, so descriptions
  // and candidates from one side are delivered in the order they were queued.
  std::thread pump([&] {
    while (!stop) {
      while (auto signal = host_out.receiver.try_recv()) carry_from_host(sides, std::move(*signal), seen);
      while (auto signal = viewer_out.receiver.try_recv()) carry_from_viewer(sides, std::move(*signal), seen);
      std::this_thread::sleep_for(5ms);
    }
  });

  // The viewer starts first so that it is running when the offer reaches it. The offer itself is
  // requested last, when both pipelines and the pump are active.
  ASSERT_NE(gst_element_set_state(viewer.pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_NE(gst_element_set_state(host.pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  start_host_offer(host_bin->get(), "p1", failures.sender, host_out.sender);

  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (frames.load() < 10 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  // Joining the pump guarantees that no description or candidate is being installed while the
  // elements are inspected and stopped.
  stop = true;
  pump.join();
  std::string printed = out.finish();

  // Both ends present the process's quick ECDSA certificate and announce its fingerprint, which
  // is what a standard peer checks before it takes any media.
  GObject* host_transport = first_transport(host_bin->get());
  GObject* viewer_transport = first_transport(viewer_bin->get());
  ASSERT_NE(host_transport, nullptr);
  ASSERT_NE(viewer_transport, nullptr);
  EXPECT_EQ(gst_string_property(host_transport, "certificate").find("PRIVATE KEY"), std::string::npos);
  // Each certificate is read from the opposite end, as received in the DTLS handshake, and then
  // compared with the fingerprint its owner announced in SDP. This must come before the pipelines
  // are stopped, while the transports still describe the live session.
  const Certificate host_certificate = read_certificate(gst_string_property(viewer_transport, "remote-certificate"));
  const Certificate viewer_certificate = read_certificate(gst_string_property(host_transport, "remote-certificate"));
  EXPECT_EQ(host_certificate.key_type, EVP_PKEY_EC);
  EXPECT_EQ(viewer_certificate.key_type, EVP_PKEY_EC);
  // Two empty strings would compare equal below, so an unreadable certificate has to fail here.
  EXPECT_FALSE(host_certificate.fingerprint.empty());
  EXPECT_EQ(announced_fingerprint(host_bin->get(), "local-description"), host_certificate.fingerprint);
  EXPECT_EQ(announced_fingerprint(viewer_bin->get(), "local-description"), viewer_certificate.fingerprint);
  g_object_unref(host_transport);
  g_object_unref(viewer_transport);

  // Stopped explicitly because locals are destroyed in reverse order: the frame counter and the
  // hooks would be gone before the pipeline destructors ran, while callbacks still pointed at
  // them.
  gst_element_set_state(host.pipeline.get(), GST_STATE_NULL);
  gst_element_set_state(viewer.pipeline.get(), GST_STATE_NULL);

  EXPECT_GE(frames.load(), 10);
  EXPECT_FALSE(failures.receiver.try_recv().has_value());
  EXPECT_TRUE(hook_failures.empty());
  EXPECT_GE(connected.load(), 1);
  EXPECT_EQ(redraws.load(), 1);
  for (const char* line : {"[host->p1] peer connection: Connected\n", "[host->p1] ice: Checking\n",
                           "[host->p1] gathering: Gathering\n", "[watch] peer connection: Connected\n",
                           "[host] streaming to p1\n"}) {
    EXPECT_NE(printed.find(line), std::string::npos) << line;
  }
  // The controlled agent may go from Checking straight to Completed.
  EXPECT_TRUE(printed.find("[watch] ice: Connected\n") != std::string::npos ||
              printed.find("[watch] ice: Completed\n") != std::string::npos);
  for (StageEvent event : {StageEvent::SdpOfferInstalled, StageEvent::SdpAnswerInstalled, StageEvent::IceGathering,
                           StageEvent::IceChecking, StageEvent::IceConnected, StageEvent::PeerConnected}) {
    EXPECT_TRUE(tracker->saw(event)) << static_cast<int>(event);
  }
  EXPECT_FALSE(tracker->saw(StageEvent::NegotiationFailed));
  EXPECT_FALSE(tracker->saw(StageEvent::NetworkFailed));

  std::lock_guard lock(seen.mutex);
  EXPECT_TRUE(seen.errors.empty());
  // An assertion, since the lines below index both entries. The offer must be first, because the
  // answer is made from it.
  ASSERT_EQ(seen.descriptions.size(), 2u);
  EXPECT_EQ(seen.descriptions[0].peer, "p1");
  EXPECT_EQ(seen.descriptions[0].kind, "offer");
  EXPECT_EQ(seen.descriptions[1].peer, "");
  EXPECT_EQ(seen.descriptions[1].kind, "answer");
  EXPECT_FALSE(seen.candidates.empty());

  using testing::diagnostics_lines;
  EXPECT_FALSE(diagnostics_lines({"ice-candidate", "\"role\":\"host-viewer-1\"", "\"action\":\"gathered\""}, 1).empty());
  EXPECT_FALSE(diagnostics_lines({"ice-candidate", "\"role\":\"host-viewer-1\"", "\"action\":\"signalled\""}, 1).empty());
  EXPECT_FALSE(diagnostics_lines({"ice-candidate", "\"role\":\"watch\"", "\"action\":\"submitted\""}, 1).empty());
  EXPECT_EQ(diagnostics_lines({"\"event\":\"ice-runtime\"", "\"gst_major\":1,\"gst_minor\":"}, 2).size(), 2u);
  EXPECT_FALSE(
      diagnostics_lines({"\"event\":\"peer-connection-state\"", "\"role\":\"watch\"", "\"payload\":\"Connected\""}, 1)
          .empty());
  // Candidates carry network addresses to the peer, but the diagnostics must not. Each address
  // that was signalled is searched for in the whole log text.
  std::string log = testing::diagnostics_text();
  for (const auto& ice : seen.candidates) {
    std::string address = candidate_address(ice.candidate);
    // An empty string is found in any text, so a line without an address would fail the check for
    // no reason.
    if (address.empty()) continue;
    EXPECT_EQ(log.find(address), std::string::npos) << address;
  }
}

TEST(Loopback, TwoElementsOfOnePipelineNegotiateByThemselves) {
  if (!testing::has_non_loopback_ipv4()) {
    GTEST_SKIP() << "no IPv4 interface besides loopback: ICE gathers no candidates (run inside a network namespace "
                    "with a veth pair)";
  }
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  PeerPipeline loop("loopback");
  GstElement* source = gst_parse_bin_from_description(
      "videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=30/1 ! "
      "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! rtph264pay config-interval=-1 ! "
      "capsfilter caps=application/x-rtp,media=video,encoding-name=H264,payload=96",
      TRUE, &error);
  ASSERT_NE(source, nullptr) << (error != nullptr ? error->message : "");
  GstElement* sender = gst_element_factory_make("webrtcbin", "sender");
  GstElement* receiver = gst_element_factory_make("webrtcbin", "receiver");
  // Both ends need the same policy, set before negotiation begins.
  apply_bundle_policy(sender);
  apply_bundle_policy(receiver);
  // The pipeline takes over all three floating references. The plain pointers stay usable only as
  // long as it lives.
  gst_bin_add_many(GST_BIN(loop.pipeline.get()), source, sender, receiver, nullptr);
  std::atomic<int> buffers{0};
  g_signal_connect(receiver, "pad-added", G_CALLBACK(testing::count_buffers_of_new_pad), &buffers);
  // Connected before the link and the start, so the first negotiation signal already finds its
  // handler.
  connect_loopback_signals(sender, receiver);
  ASSERT_TRUE(gst_element_link_pads(source, "src", sender, "sink_%u"));

  CapturedStream out(STDOUT_FILENO);
  ASSERT_NE(gst_element_set_state(loop.pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (buffers.load() < 10 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  // Stops the streaming threads before the counter is read, and before it goes out of scope ahead
  // of the pipeline.
  gst_element_set_state(loop.pipeline.get(), GST_STATE_NULL);
  EXPECT_GE(buffers.load(), 10);
  EXPECT_NE(out.finish().find("[webrtc] negotiation complete\n"), std::string::npos);
}

}  // namespace
}  // namespace tandor::engine::webrtc
