// The loopback's sending webrtcbin offers the profile and level the encoder is held to, as a
// host's offer does, and the receiving one accepts the stream.
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/src/loopback/loopback_command.hpp"
#include "engine/src/media/encoder_table.hpp"
#include "engine/src/webrtc/negotiation.hpp"
#include "engine/src/webrtc/peer_element.hpp"
#include "engine/tests/webrtc/webrtc_test_support.hpp"

namespace tandor::engine {
namespace {

using namespace std::chrono_literals;

// Reading the property hands over a copy of the description, and the text is a further allocation,
// so both are freed here. Before the sender has set a local description the property is null and
// the result is an empty string.
std::string local_offer(GstElement* sender) {
  GstWebRTCSessionDescription* description = nullptr;
  g_object_get(sender, "local-description", &description, nullptr);
  if (description == nullptr) return {};
  gchar* text = gst_sdp_message_as_text(description->sdp);
  std::string sdp = text != nullptr ? text : "";
  g_free(text);
  gst_webrtc_session_description_free(description);
  return sdp;
}

TEST(LoopbackVideo, OfferCarriesTheEncodersProfileAndTheStreamArrives) {
  if (!webrtc::testing::has_non_loopback_ipv4()) {
    GTEST_SKIP() << "no IPv4 interface besides loopback: ICE gathers no candidates (run inside a network namespace "
                    "with a veth pair)";
  }
  gst_init(nullptr, nullptr);
  GstPtr<GstElement> pipeline = adopt(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  GError* error = nullptr;
  // The TRUE argument turns the encoder's unlinked source pad into a ghost pad of the bin, so the
  // bin can be linked like a single encoder element.
  GstElement* encoded = gst_parse_bin_from_description(
      "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1 ! "
      "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15",
      TRUE, &error);
  ASSERT_NE(encoded, nullptr) << (error != nullptr ? error->message : "");
  GstElement* sender = gst_element_factory_make("webrtcbin", "sender");
  GstElement* receiver = gst_element_factory_make("webrtcbin", "receiver");
  webrtc::apply_bundle_policy(sender);
  webrtc::apply_bundle_policy(receiver);
  GstBin* bin = GST_BIN(pipeline.get());
  // The bin takes over the floating references, so the three raw pointers stay valid for as long
  // as the pipeline holds them.
  gst_bin_add_many(bin, encoded, sender, receiver, nullptr);

  auto sent = link_loopback_video(bin, encoded, VideoCodec::H264, 30);
  ASSERT_TRUE(sent) << sent.error().message();
  // The link helper returns the element at the end of the sending chain; its source pad is what
  // feeds the sender.
  GstPtr<GstPad> source = adopt(gst_element_get_static_pad(sent->get(), "src"));
  auto linked = link_to_webrtcbin_sink(sender, source.get());
  ASSERT_TRUE(linked) << linked.error().message();

  // Atomic because the buffers are counted on GStreamer's threads while this thread polls the
  // number.
  std::atomic<int> buffers{0};
  g_signal_connect(receiver, "pad-added", G_CALLBACK(webrtc::testing::count_buffers_of_new_pad), &buffers);
  // Both the pad handler and the signalling are connected before the pipeline plays: negotiation
  // starts with the state change, and a signal emitted earlier than its handler would be lost.
  webrtc::connect_loopback_signals(sender, receiver);
  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  // Ten buffers end the wait early; the 30 seconds only bound a run in which the connection never
  // comes up.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (buffers.load() < 10 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  std::string offer = local_offer(sender);
  release_webrtcbin_sink(*linked);
  // Stopping the pipeline ends the streaming threads before the local counter they write to goes
  // out of scope.
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);

  EXPECT_GE(buffers.load(), 10);
  // Compared with the constant from the encoder table rather than a literal, so the offer and the
  // encoder settings cannot drift apart unnoticed.
  EXPECT_NE(offer.find(std::string("profile-level-id=") + std::string(kH264StreamProfile.profile_level_id)),
            std::string::npos)
      << offer;
}

}  // namespace
}  // namespace tandor::engine
