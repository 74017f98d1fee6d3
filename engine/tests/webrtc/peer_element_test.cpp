/*
 * Checks the building blocks under negotiation one at a time, without a connection between peers.
 * Most tests are tables that feed a function accepted and refused inputs and compare exact results
 * or error texts. Promises are settled by hand, and real webrtcbin elements are created only where
 * properties have to be read back. The STUN setting reaches those elements through an environment
 * variable that a scoped helper changes, so it must be set before each element is made.
 */
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/src/webrtc/connection_states.hpp"
#include "engine/src/webrtc/peer_element.hpp"
#include "tests/support/scoped_env.hpp"

namespace tandor::engine::webrtc {
namespace {

struct PromiseFree {
  void operator()(GstPromise* promise) const { gst_promise_unref(promise); }
};
using PromisePtr = std::unique_ptr<GstPromise, PromiseFree>;

// The structure copies the error it is given, so the original is freed here and the caller owns
// only the reply.
GstStructure* error_reply(const char* message) {
  GError* error = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, message);
  GstStructure* reply = gst_structure_new("application/x-gst-promise", "error", G_TYPE_ERROR, error, nullptr);
  g_error_free(error);
  return reply;
}

// The ways a promise can end. The first two leave it without a reply, while the others reply with
// nothing, with an error field of varying type and content, or with an unrelated field.
enum class Outcome { Interrupt, Expire, ReplyEmpty, ReplyError, ReplyNullError, ReplyOtherErrorType, ReplyPlain };

// Returns a promise that has already ended, so code that waits on it has nothing to wait for and
// the test needs no second thread.
PromisePtr settled_promise(Outcome outcome) {
  PromisePtr promise(gst_promise_new());
  switch (outcome) {
    case Outcome::Interrupt: gst_promise_interrupt(promise.get()); break;
    case Outcome::Expire: gst_promise_expire(promise.get()); break;
    case Outcome::ReplyEmpty: gst_promise_reply(promise.get(), nullptr); break;
    case Outcome::ReplyError: gst_promise_reply(promise.get(), error_reply("description was rejected")); break;
    case Outcome::ReplyNullError:
      // The field has the error type but no error in it, which must be told apart from a real
      // failure.
      gst_promise_reply(promise.get(),
                        gst_structure_new("application/x-gst-promise", "error", G_TYPE_ERROR, nullptr, nullptr));
      break;
    case Outcome::ReplyOtherErrorType:
      gst_promise_reply(promise.get(), gst_structure_new("application/x-gst-promise", "error", G_TYPE_STRING,
                                                         "just text", nullptr));
      break;
    case Outcome::ReplyPlain:
      gst_promise_reply(promise.get(), gst_structure_new("application/x-gst-promise", "n", G_TYPE_INT, 7, nullptr));
      break;
  }
  return promise;
}

TEST(PromiseReplyResult, TurnsEachOutcomeIntoAnErrorOrTheReply) {
  struct Case {
    Outcome outcome;
    const char* what;
    std::optional<std::string> error;  // nothing: a success
    bool has_structure;
  };
  // Only a non-null GError under "error" makes a reply a failure. A null error or a string under
  // the same name passes as a success and keeps its structure. An empty reply is also a success,
  // but with a null structure. Failure texts start with the given phrase, so "creating answer"
  // gives "creating answer promise failed: Interrupted".
  const Case cases[] = {
      {Outcome::Interrupt, "creating answer", "creating answer promise failed: Interrupted", false},
      {Outcome::Expire, "creating offer", "creating offer promise failed: Expired", false},
      {Outcome::ReplyEmpty, "installing local offer", std::nullopt, false},
      {Outcome::ReplyError, "installing remote answer", "installing remote answer failed: description was rejected",
       false},
      {Outcome::ReplyNullError, "installing remote offer", std::nullopt, true},
      {Outcome::ReplyOtherErrorType, "creating offer", std::nullopt, true},
      {Outcome::ReplyPlain, "submitting remote ICE candidate", std::nullopt, true},
  };
  gst_init(nullptr, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto promise = settled_promise(c.outcome);
    auto result = promise_reply_result(promise.get(), c.what);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), *c.error);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().full();
    EXPECT_EQ(*result != nullptr, c.has_structure);
  }
}

// Has one video section, so the test can tell that the media lines survived parsing and not just
// the session header.
constexpr const char* kMinimalSdp =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtpmap:96 H264/90000\r\n";

TEST(ParseSessionDescription, AcceptsOnlyOfferAndAnswerOfAParsableText) {
  struct Case {
    const char* kind;
    const char* sdp;
    std::optional<std::string> error;
    GstWebRTCSDPType type;
  };
  // Kinds are matched exactly, so "Offer" is refused for its capital letter, and "pranswer" is
  // refused although WebRTC defines it. The type column is read only for accepted rows; in the
  // others it is a filler.
  const Case cases[] = {
      {"offer", kMinimalSdp, std::nullopt, GST_WEBRTC_SDP_TYPE_OFFER},
      {"answer", kMinimalSdp, std::nullopt, GST_WEBRTC_SDP_TYPE_ANSWER},
      {"Offer", kMinimalSdp, "unknown SDP type 'Offer'", GST_WEBRTC_SDP_TYPE_OFFER},
      {"pranswer", kMinimalSdp, "unknown SDP type 'pranswer'", GST_WEBRTC_SDP_TYPE_OFFER},
      {"offer", "", "malformed SDP", GST_WEBRTC_SDP_TYPE_OFFER},
      {"offer", "this is not a session description", "malformed SDP", GST_WEBRTC_SDP_TYPE_OFFER},
      // The text is judged before the kind.
      {"Offer", "garbage", "malformed SDP", GST_WEBRTC_SDP_TYPE_OFFER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " / " + c.sdp);
    auto parsed = parse_session_description(c.kind, c.sdp);
    if (c.error) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().message(), *c.error);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().full();
    EXPECT_EQ((*parsed)->type, c.type);
    // Asserted because the lines below read from this message, and the section count is asserted
    // before section 0 is fetched.
    ASSERT_NE((*parsed)->sdp, nullptr);
    ASSERT_EQ(gst_sdp_message_medias_len((*parsed)->sdp), 1u);
    EXPECT_STREQ(gst_sdp_media_get_media(gst_sdp_message_get_media((*parsed)->sdp, 0)), "video");
  }
}

TEST(StunServerSetting, DefaultsNoneOrAValidatedServer) {
  // The two optionals mean different things. An absent value is an unset variable, while an absent
  // server is a valid setting that uses none. A refusal is neither of these and is marked by ok
  // being false.
  struct Case {
    std::optional<std::string_view> value;
    bool ok;
    std::optional<std::string> server;
  };
  const Case cases[] = {
      {std::nullopt, true, std::string(kDefaultStunServer)},
      {"", true, std::nullopt},
      {"stun://127.0.0.1:3478", true, "stun://127.0.0.1:3478"},
      {"stun://stun.example.test:19302", true, "stun://stun.example.test:19302"},
      {"stun://[::1]:3478", true, "stun://[::1]:3478"},
      {"stun://127.0.0.1", false, std::nullopt},
      {"stun://:3478", false, std::nullopt},
      {"stun://host:0", false, std::nullopt},
      {"stun://host:65536", false, std::nullopt},
      {"stun://host:34x8", false, std::nullopt},
      {"turn://host:3478", false, std::nullopt},
      {"127.0.0.1:3478", false, std::nullopt},
      {"stun://user@host:3478", false, std::nullopt},
      {"stun://host/path:3478", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value.value_or("(unset)")));
    auto setting = stun_server_setting(c.value);
    ASSERT_EQ(setting.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*setting, c.server);
    } else {
      // The message has to name the variable, so that whoever set it knows what to correct.
      EXPECT_NE(setting.error().message().find("TANDOR_STUN_SERVER"), std::string::npos);
    }
  }
}

// An unset property reads as "(none)", which keeps it distinct from one that was set to an empty
// string.
std::string stun_of(GstElement* webrtcbin) {
  gchar* value = nullptr;
  g_object_get(webrtcbin, "stun-server", &value, nullptr);
  std::string text = value != nullptr ? value : "(none)";
  g_free(value);
  return text;
}

TEST(MakeWebrtcbin, NamesTheElementAndAppliesPolicyAndStunSetting) {
  gst_init(nullptr, nullptr);
  tandor::testing::ScopedEnv env;
  env.set(kStunServerVariable, "stun://127.0.0.1:3478");
  auto local = make_webrtcbin("viewer");
  ASSERT_TRUE(local.has_value()) << local.error().full();
  EXPECT_STREQ(GST_OBJECT_NAME(local->get()), "viewer");
  // Together with the missing parent this shows that the caller holds a real reference of its own.
  // Adding the element to a pipeline later does not use that reference up.
  EXPECT_FALSE(g_object_is_floating(local->get()));
  EXPECT_EQ(GST_OBJECT_PARENT(local->get()), nullptr);
  EXPECT_EQ(stun_of(local->get()), "stun://127.0.0.1:3478");
  // Starts at a value other than the expected one, so the check can't pass unless the property was
  // really read.
  GstWebRTCBundlePolicy policy = GST_WEBRTC_BUNDLE_POLICY_NONE;
  g_object_get(local->get(), "bundle-policy", &policy, nullptr);
  EXPECT_EQ(policy, GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE);

  // Changing the variable between calls shows that the setting is read anew for each element and
  // not remembered from the first.
  env.set(kStunServerVariable, "");
  auto none = make_webrtcbin("quiet");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(stun_of(none->get()), "(none)");

  // Has neither scheme nor port, so validation fails and its error comes back in place of an
  // element.
  env.set(kStunServerVariable, "stun.example.test");
  auto invalid = make_webrtcbin("bad");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_NE(invalid.error().message().find("TANDOR_STUN_SERVER"), std::string::npos);
}

TEST(StateWords, FollowGStreamersEnumerationsWithUnknownOutside) {
  struct Case {
    // The functions take a plain int, which lets the table pass values that no enumerator has.
    std::string (*word)(int);
    int state;
    const char* expected;
  };
  // The unknown rows sit just past each enumeration. ICE connection states run from 0 to 6, peer
  // connection states from 0 to 5 and gathering states from 0 to 2, so 7, 6 and 3 are the first
  // values without a word. The number is kept in the text, as in "__Unknown(7)".
  const Case cases[] = {
      {ice_connection_state_word, GST_WEBRTC_ICE_CONNECTION_STATE_NEW, "New"},
      {ice_connection_state_word, GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING, "Checking"},
      {ice_connection_state_word, GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED, "Connected"},
      {ice_connection_state_word, GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED, "Completed"},
      {ice_connection_state_word, GST_WEBRTC_ICE_CONNECTION_STATE_FAILED, "Failed"},
      {ice_connection_state_word, GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED, "Disconnected"},
      {ice_connection_state_word, GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED, "Closed"},
      {ice_connection_state_word, 7, "__Unknown(7)"},
      {ice_connection_state_word, -1, "__Unknown(-1)"},
      {peer_connection_state_word, GST_WEBRTC_PEER_CONNECTION_STATE_NEW, "New"},
      {peer_connection_state_word, GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING, "Connecting"},
      {peer_connection_state_word, GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED, "Connected"},
      {peer_connection_state_word, GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED, "Disconnected"},
      {peer_connection_state_word, GST_WEBRTC_PEER_CONNECTION_STATE_FAILED, "Failed"},
      {peer_connection_state_word, GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED, "Closed"},
      {peer_connection_state_word, 6, "__Unknown(6)"},
      {ice_gathering_state_word, GST_WEBRTC_ICE_GATHERING_STATE_NEW, "New"},
      {ice_gathering_state_word, GST_WEBRTC_ICE_GATHERING_STATE_GATHERING, "Gathering"},
      {ice_gathering_state_word, GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE, "Complete"},
      {ice_gathering_state_word, 3, "__Unknown(3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.word(c.state), c.expected) << c.state;
}

TEST(TransceiverKind, OnlyVideoTransceiversGetNack) {
  gst_init(nullptr, nullptr);
  tandor::testing::ScopedEnv env;
  env.set(kStunServerVariable, "");
  auto webrtcbin = make_webrtcbin("kinds");
  ASSERT_TRUE(webrtcbin.has_value());
  for (const char* media : {"video", "audio"}) {
    SCOPED_TRACE(media);
    GstCaps* caps = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, media, nullptr);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    // The media field of the caps decides the transceiver's kind. The transceiver comes back with
    // a reference that is released at the end of each round.
    g_signal_emit_by_name(webrtcbin->get(), "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                          &transceiver);
    gst_caps_unref(caps);
    ASSERT_NE(transceiver, nullptr);
    // Called directly, so the result doesn't depend on a property notification arriving first.
    on_transceiver_kind_changed(transceiver);
    gboolean nack = FALSE;
    g_object_get(transceiver, "do-nack", &nack, nullptr);
    EXPECT_EQ(nack != FALSE, std::string_view(media) == "video");
    gst_object_unref(transceiver);
  }
}

TEST(StateLines, KeepEachLineOnOneLine) {
  EXPECT_EQ(ice_state_line("watch", "Connected"), "[watch] ice: Connected");
  EXPECT_EQ(peer_connection_line("host->p1", "Failed"), "[host->p1] peer connection: Failed");
  // A line break inside the role becomes a space, so "a\nb" prints as "a b" and a peer's name
  // can't split one log entry into two. The functions add no newline of their own.
  EXPECT_EQ(gathering_line("host->a\nb", "Gathering"), "[host->a b] gathering: Gathering");
}

}  // namespace
}  // namespace tandor::engine::webrtc
