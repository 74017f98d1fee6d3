/*
 * Checks the RTP caps and payloader elements built for each video codec. Plain caps describe the
 * stream, offered caps add what the H.264 offer needs, and the media id extension is then attached
 * to a payloader and recorded in those same caps. The tests read the results back through
 * GStreamer's structure and property calls, so names, value types and field order all count.
 */
#include "engine/src/media/rtp_payload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/media/encoder_table.hpp"

namespace tandor::engine {
namespace {

class RtpPayload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// Names are collected by index and not looked up, so comparing the result with a list also fixes
// the order of the fields.
std::vector<std::string> field_names(const GstStructure* structure) {
  std::vector<std::string> names;
  for (int i = 0; i < gst_structure_n_fields(structure); ++i) names.emplace_back(gst_structure_nth_field_name(structure, i));
  return names;
}

TEST_F(RtpPayload, VideoCapsDescribeTheStreamInFieldOrder) {
  CapsPtr h264 = make_rtp_video_caps(VideoCodec::H264, 60);
  ASSERT_EQ(gst_caps_get_size(h264.get()), 1u);
  const GstStructure* s = gst_caps_get_structure(h264.get(), 0);
  EXPECT_STREQ(gst_structure_get_name(s), "application/x-rtp");
  EXPECT_EQ(field_names(s), (std::vector<std::string>{"media", "encoding-name", "payload", "clock-rate",
                                                       "a-framerate", "packetization-mode"}));
  EXPECT_STREQ(gst_structure_get_string(s, "media"), "video");
  EXPECT_STREQ(gst_structure_get_string(s, "encoding-name"), "H264");
  // Payload and clock rate must be stored as integers, since the typed getter returns false for a
  // string field. The frame rate and packetization mode below are strings even though they look
  // numeric.
  int payload = 0, clock_rate = 0;
  EXPECT_TRUE(gst_structure_get_int(s, "payload", &payload));
  EXPECT_TRUE(gst_structure_get_int(s, "clock-rate", &clock_rate));
  EXPECT_EQ(payload, 96);
  EXPECT_EQ(clock_rate, 90000);
  EXPECT_STREQ(gst_structure_get_string(s, "a-framerate"), "60");
  EXPECT_STREQ(gst_structure_get_string(s, "packetization-mode"), "1");

  for (auto [codec, name] : {std::pair{VideoCodec::H265, "H265"}, std::pair{VideoCodec::Av1, "AV1"}}) {
    CapsPtr caps = make_rtp_video_caps(codec, 60);
    const GstStructure* other = gst_caps_get_structure(caps.get(), 0);
    // Five fields against the six listed for H.264 above.
    EXPECT_EQ(field_names(other).size(), 5u) << name;
    EXPECT_STREQ(gst_structure_get_string(other, "encoding-name"), name);
  }
}

TEST_F(RtpPayload, OfferedCapsAddTheSentProfileAndTheMidExtension) {
  CapsPtr h264 = make_offered_rtp_video_caps(VideoCodec::H264, 60);
  const GstStructure* s = gst_caps_get_structure(h264.get(), 0);
  EXPECT_EQ(field_names(s), (std::vector<std::string>{"media", "encoding-name", "payload", "clock-rate", "a-framerate",
                                                       "packetization-mode", "profile-level-id",
                                                       "level-asymmetry-allowed"}));
  EXPECT_EQ(gst_structure_get_string(s, "profile-level-id"), kH264StreamProfile.profile_level_id);
  CapsPtr h265 = make_offered_rtp_video_caps(VideoCodec::H265, 60);
  // Only H.264 gains fields in the offer; for H.265 the offered caps must equal the plain ones.
  EXPECT_TRUE(gst_caps_is_equal(h265.get(), make_rtp_video_caps(VideoCodec::H265, 60).get()));

  auto payloader = make_rtp_payloader(VideoCodec::H264);
  ASSERT_TRUE(payloader);
  // The call changes two things: the payloader gets the extension and the caps passed in get the
  // matching extmap field. That is why the structure is fetched from the caps again below and the
  // earlier pointer is not reused.
  auto mid = add_mid_extension(payloader->get(), h264.get());
  ASSERT_TRUE(mid.has_value());
  EXPECT_STREQ(gst_structure_get_string(gst_caps_get_structure(h264.get(), 0), "extmap-1"), kMidExtensionUri);
  EXPECT_EQ(gst_rtp_header_extension_get_id(mid->get()), kMidExtensionId);
  set_mid_extension_value(mid->get(), "video0");
  // Reading a string property hands back a newly allocated copy, which the caller must free.
  gchar* value = nullptr;
  g_object_get(mid->get(), "mid", &value, nullptr);
  EXPECT_STREQ(value, "video0");
  g_free(value);
}

TEST_F(RtpPayload, FrameRateIsPlainDecimal) {
  // Zero is written out and not dropped, and a million has neither digit grouping nor an exponent,
  // which a locale-aware or floating-point formatter could introduce.
  for (auto [fps, text] : {std::pair{0u, "0"}, std::pair{1000000u, "1000000"}, std::pair{7u, "7"}}) {
    CapsPtr caps = make_rtp_video_caps(VideoCodec::H265, fps);
    EXPECT_STREQ(gst_structure_get_string(gst_caps_get_structure(caps.get(), 0), "a-framerate"), text);
  }
}

TEST_F(RtpPayload, PayloadersSendParameterSetsWithEveryKeyframe) {
  auto h264 = make_rtp_payloader(VideoCodec::H264);
  ASSERT_TRUE(h264) << h264.error().full();
  int interval = 0;
  // For these payloaders -1 means parameter sets go out with each IDR frame, whereas a positive
  // value would be a period in seconds. A viewer that joins late or lost packets can then decode
  // from the next keyframe.
  g_object_get(h264->get(), "config-interval", &interval, nullptr);
  EXPECT_EQ(interval, -1);
  EXPECT_EQ(enum_nick(G_OBJECT(h264->get()), "aggregate-mode"), "zero-latency");
  // The returned handle must own a real reference and have no parent. If it were still floating,
  // adding it to a bin would claim that sole reference, and the handle's own release would then be
  // one too many.
  EXPECT_EQ(GST_OBJECT_PARENT(h264->get()), nullptr);
  EXPECT_FALSE(g_object_is_floating(h264->get()));

  auto h265 = make_rtp_payloader(VideoCodec::H265);
  ASSERT_TRUE(h265) << h265.error().full();
  g_object_get(h265->get(), "config-interval", &interval, nullptr);
  EXPECT_EQ(interval, -1);
}

TEST_F(RtpPayload, MissingPayloaderIsNamed) {
  // This GStreamer has no AV1 payloader; where one exists it must build with no settings.
  auto av1 = make_rtp_payloader(VideoCodec::Av1);
  // The expectation depends on the installed plugins: with the factory present creation must
  // succeed, otherwise the error must name the missing element and carry a chain of two entries.
  if (factory_exists("rtpav1pay")) {
    EXPECT_TRUE(av1);
  } else {
    ASSERT_FALSE(av1);
    EXPECT_EQ(av1.error().message(), "rtpav1pay missing");
    EXPECT_EQ(av1.error().chain().size(), 2u);
  }
}

}  // namespace
}  // namespace tandor::engine
