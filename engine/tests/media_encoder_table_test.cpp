/*
 * Checks how a video encoder is chosen for a requested codec. Most tests replace the GStreamer
 * registry with a set of names, so the order of preference can be tested without the plugins being
 * installed. The selection asks the supplied probes about candidates in order and returns the
 * first that builds, or an error text for the user. The last tests run the real probes and
 * therefore depend on the encoders installed on the machine.
 */
#include "engine/src/media/encoder_table.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tandor::engine {
namespace {

// A registry where exactly the named encoders build; records what was probed.
struct FakeRegistry {
  std::set<std::string> present;
  // Mutable because probes() is const while its lambda still has to append here.
  mutable std::vector<std::string> probed;

  // The lambdas capture this object, so the probes must not outlive it; the tests pass them
  // straight into the selection call. Only build attempts are recorded, not factory lookups.
  EncoderProbes probes() const {
    EncoderProbes p;
    p.factory_exists = [this](std::string_view name) { return present.contains(std::string(name)); };
    p.encoder_builds = [this](std::string_view name) {
      probed.emplace_back(name);
      return present.contains(std::string(name));
    };
    return p;
  }
};

TEST(EncoderTable, AutoPrefersHardwareH265ThenHardwareH264ThenSoftware) {
  struct Case {
    std::set<std::string> present;
    EncoderChoice expected;
  };
  // The second row has no vah265enc, so nvh265enc wins over vah264enc: both hardware H265 encoders
  // come before hardware H264. In the third row hardware H264 beats software H265. The last row
  // could stream AV1, yet Auto takes x265enc.
  const Case cases[] = {
      {{"vah265enc", "vah264enc", "x264enc"}, {VideoCodec::H265, "vah265enc"}},
      {{"nvh265enc", "vah264enc", "x264enc", "x265enc"}, {VideoCodec::H265, "nvh265enc"}},
      {{"vah264enc", "nvh264enc", "x265enc"}, {VideoCodec::H264, "vah264enc"}},
      {{"x264enc", "x265enc"}, {VideoCodec::H264, "x264enc"}},
      {{"x265enc", "av1enc", "rtpav1pay"}, {VideoCodec::H265, "x265enc"}},
  };
  for (const auto& c : cases) {
    FakeRegistry registry{c.present, {}};
    auto choice = select_video_encoder(CodecRequest::Auto, registry.probes());
    ASSERT_TRUE(choice);
    EXPECT_EQ(*choice, c.expected);
  }
}

TEST(EncoderTable, AutoWithNothingNamesEveryCandidate) {
  // Everything AV1 needs is present, but Auto does not consider it and still fails.
  FakeRegistry registry{{"av1enc", "rtpav1pay"}, {}};
  auto choice = select_video_encoder(CodecRequest::Auto, registry.probes());
  ASSERT_FALSE(choice);
  EXPECT_EQ(choice.error().full(),
            "no compatible video encoder found; attempted vah265enc, nvh265enc, vah264enc, nvh264enc, "
            "x264enc, x265enc. Update the graphics driver or install a GStreamer encoder plugin");
  // A failed search has tried as many encoders as the candidate list holds, with no early stop.
  EXPECT_EQ(registry.probed.size(), auto_encoder_candidates().size());
}

TEST(EncoderTable, ExplicitCodecTakesItsBestEncoderAndNeverFails) {
  // The H265 hardware encoder is present too, but a request for H264 stays with H264 and takes
  // nvh264enc before x264enc.
  FakeRegistry registry{{"nvh264enc", "x264enc", "vah265enc"}, {}};
  EXPECT_EQ(select_video_encoder(CodecRequest::H264, registry.probes()),
            (EncoderChoice{VideoCodec::H264, "nvh264enc"}));
  EXPECT_EQ(select_video_encoder(CodecRequest::H265, registry.probes()),
            (EncoderChoice{VideoCodec::H265, "vah265enc"}));
  // Nothing builds: the software encoder is named so the element check reports it.
  FakeRegistry empty{};
  EXPECT_EQ(select_video_encoder(CodecRequest::H265, empty.probes()), (EncoderChoice{VideoCodec::H265, "x265enc"}));
}

// AV1 is the explicit request that can be refused: without rtpav1pay the encoder could not be
// streamed, even though av1enc builds. With the payloader present, svtav1enc is preferred to
// av1enc.
TEST(EncoderTable, Av1NeedsAnRtpPayloader) {
  FakeRegistry without_payloader{{"av1enc", "x264enc"}, {}};
  auto refused = select_video_encoder(CodecRequest::Av1, without_payloader.probes());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(),
            "AV1 is not available for streaming: this GStreamer has no AV1 RTP payloader (rtpav1pay)");

  FakeRegistry with_payloader{{"svtav1enc", "av1enc", "rtpav1pay"}, {}};
  EXPECT_EQ(select_video_encoder(CodecRequest::Av1, with_payloader.probes()),
            (EncoderChoice{VideoCodec::Av1, "svtav1enc"}));
}

TEST(EncoderTable, CodecsHaveTheirParsersAndPayloaders) {
  for (auto codec : {VideoCodec::Av1, VideoCodec::H265, VideoCodec::H264}) {
    for (const auto& candidate : encoder_candidates(codec)) EXPECT_EQ(candidate.codec, codec) << candidate.factory;
  }
  EXPECT_EQ(parser_factory(VideoCodec::H265), "h265parse");
  EXPECT_EQ(payloader_factory(VideoCodec::H264), "rtph264pay");
  // The two names differ in case, so one cannot stand in for the other.
  EXPECT_EQ(codec_name(VideoCodec::Av1), "Av1");
  EXPECT_EQ(encoding_name(VideoCodec::Av1), "AV1");
}

class EncoderProbe : public ::testing::Test {
 protected:
  // GStreamer has to be initialised before real factories are looked up; once for the suite is
  // enough.
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_F(EncoderProbe, BuildsInstalledSoftwareEncodersAndRefusesUnknownOnes) {
  EXPECT_TRUE(encoder_probe_passes("x264enc"));
  EXPECT_TRUE(encoder_probe_passes("x265enc"));
  EXPECT_FALSE(encoder_probe_passes("no_such_encoder_here"));
  // Something that exists but cannot take raw video does not pass either.
  EXPECT_FALSE(encoder_probe_passes("h264parse"));
  EXPECT_TRUE(factory_exists("rtph264pay"));
  EXPECT_FALSE(factory_exists("no_such_encoder_here"));
}

TEST_F(EncoderProbe, AutoOnThisMachineEndsOnAnEncoderThatCanStream) {
  // Without a probes argument the real registry is asked, so this needs at least one working H265
  // or H264 encoder on the machine.
  auto choice = select_video_encoder(CodecRequest::Auto);
  ASSERT_TRUE(choice) << choice.error().full();
  EXPECT_NE(choice->codec, VideoCodec::Av1);
  EXPECT_TRUE(factory_exists(payloader_factory(choice->codec)));
}

}  // namespace
}  // namespace tandor::engine
