// The troubleshoot probe's offer chain, driven with promises the test answers itself: each way a
// "create-offer" reply can be unusable, reported once.
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include "common/async/runtime.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/webrtc/probe_negotiation.hpp"

namespace tandor::engine::webrtc {
namespace {

GstWebRTCSessionDescription* some_offer() {
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new_from_text("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n", &sdp);
  return gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
}

// What the chain reports once `answer` has settled the "create-offer" promise.
std::string outcome_of(GstElement* webrtcbin, const std::function<void(GstPromise*)>& answer) {
  auto [sender, receiver] = async::make_oneshot<Status>();
  auto slot = std::make_shared<ProbeOfferSlot>(std::move(sender));
  GstPromise* promise = new_probe_offer_promise(webrtcbin, slot);
  answer(promise);
  gst_promise_unref(promise);
  slot->report(Status{});  // a later report must not replace the first
  auto runtime = async::build_async_runtime(1);
  auto result = runtime->block_on(receiver.wait());
  if (!result) return "nothing";
  return *result ? "success" : result->error().message();
}

TEST(ProbeOffer, ReportsEachUnusableReplyOnce) {
  gst_init(nullptr, nullptr);
  auto webrtcbin = adopt(GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("webrtcbin", nullptr))));
  ASSERT_NE(webrtcbin, nullptr);
  GstElement* element = webrtcbin.get();

  // Not expiry: GStreamer 1.22 hands an expired promise's destroy notify no data, so its context
  // would leak.
  EXPECT_EQ(outcome_of(element, [](GstPromise* p) { gst_promise_interrupt(p); }), "offer promise failed: Interrupted");
  EXPECT_EQ(outcome_of(element, [](GstPromise* p) { gst_promise_reply(p, nullptr); }), "offer promise returned no payload");
  EXPECT_EQ(outcome_of(element,
                       [](GstPromise* p) {
                         GError* error = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "no transceivers");
                         gst_promise_reply(p, gst_structure_new("reply", "error", G_TYPE_ERROR, error, nullptr));
                         g_error_free(error);
                       }),
            "offer promise error: no transceivers");
  EXPECT_EQ(outcome_of(element, [](GstPromise* p) { gst_promise_reply(p, gst_structure_new_empty("reply")); }),
            "offer promise did not include an offer");
  EXPECT_EQ(outcome_of(element,
                       [](GstPromise* p) {
                         gst_promise_reply(p, gst_structure_new("reply", "offer", G_TYPE_STRING, "v=0", nullptr));
                       }),
            "offer promise returned an invalid offer");

  GstPromise* late = nullptr;
  auto [sender, receiver] = async::make_oneshot<Status>();
  auto slot = std::make_shared<ProbeOfferSlot>(std::move(sender));
  late = new_probe_offer_promise(element, slot);
  webrtcbin.reset();  // gone before its offer comes back
  GstWebRTCSessionDescription* offer = some_offer();
  gst_promise_reply(late, gst_structure_new("reply", "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, offer, nullptr));
  gst_webrtc_session_description_free(offer);
  gst_promise_unref(late);
  auto runtime = async::build_async_runtime(1);
  auto result = runtime->block_on(receiver.wait());
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().message(), "webrtcbin dropped before set-local-description");
}

}  // namespace
}  // namespace tandor::engine::webrtc
