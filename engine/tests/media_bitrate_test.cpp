/*
 * Checks how a bitrate is chosen, from the bare formula through the parsing of codec names to the
 * full choice of capture settings. The formula and the parser are called directly with fixed
 * inputs. The full choice runs against an environment of callbacks that answer from fixture
 * fields, so it needs neither a window nor an encoder. Every line it would print is recorded with
 * its stream, so the tests can check the settings, the messages and their order together.
 */
#include "engine/src/media/bitrate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandor::engine {
namespace {

struct FormulaCase {
  uint32_t width, height, fps, kbps;
  bool capped;
};

TEST(AutomaticBitrate, FollowsPixelCountAndFrameRateWithinLimits) {
  // Half the frame rate gives half the bitrate, 18000 to 9000, but the size counts for less than
  // its pixels: 1280x720 has 2.25 times fewer than 1920x1080 and still gets 9500, not 8000. The
  // results lie between 500 and 80000, and only the upper limit counts as capped.
  const FormulaCase cases[] = {
      {1920, 1080, 60, 18000, false},  // the reference point
      {1280, 720, 60, 9500, false},
      {2560, 1440, 120, 57000, false},
      {3840, 2160, 120, 80000, true},  // computes above the ceiling
      {320, 240, 1, 500, false},       // computes 0
      {1920, 1080, 30, 9000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "@" << c.fps);
    AutomaticBitrate result = automatic_bitrate(c.width, c.height, c.fps);
    EXPECT_EQ(result.kbps, c.kbps);
    EXPECT_EQ(result.capped(), c.capped);
  }
}

TEST(AutomaticBitrate, ExactlyTheCeilingIsNotCapped) {
  // A 16:9 size near 3160 wide steps to exactly 80000 at 120 fps: the cap changes nothing there.
  bool found = false;
  // Searches for a width whose unlimited value is exactly the ceiling, since it depends on
  // rounding which one hits it. The height uses integer division, so 3160 gives 1777. The check
  // after the loop makes the test fail if no width hit the value, instead of passing without
  // having compared anything.
  for (uint32_t width = 3000; width <= 4000 && !found; ++width) {
    AutomaticBitrate result = automatic_bitrate(width, width * 9 / 16, 120);
    if (result.raw == 80000.0) {
      found = true;
      EXPECT_EQ(result.kbps, 80000u);
      EXPECT_FALSE(result.capped());
    }
  }
  EXPECT_TRUE(found);
}

// The error text repeats the name in lower case, so "VP9" is reported as 'vp9'. Spaces are not
// trimmed, and an empty name is an error rather than a default.
TEST(CodecRequestText, AcceptsKnownNamesInAnyCaseAndNamesTheRejectedOneLowerCased) {
  EXPECT_EQ(parse_codec_request("AUTO"), CodecRequest::Auto);
  EXPECT_EQ(parse_codec_request("Auto"), CodecRequest::Auto);
  EXPECT_EQ(parse_codec_request("HEVC"), CodecRequest::H265);
  EXPECT_EQ(parse_codec_request("h265"), CodecRequest::H265);
  EXPECT_EQ(parse_codec_request("H264"), CodecRequest::H264);
  EXPECT_EQ(parse_codec_request("Av1"), CodecRequest::Av1);
  EXPECT_EQ(parse_codec_request("VP9").error().full(), "unknown codec 'vp9' (expected auto, av1, h265 or h264)");
  EXPECT_EQ(parse_codec_request("").error().full(), "unknown codec '' (expected auto, av1, h265 or h264)");
  EXPECT_FALSE(parse_codec_request(" auto"));
}

struct Line {
  output::Stream stream;
  std::string text;
};

// A capture target and encoder registry under the test's control, recording every line.
class ChooseBitrate : public ::testing::Test {
 protected:
  // The callbacks capture the fixture and read its fields when they are called, so a test can
  // change the refresh rate, a size or the pid between two calls of choose().
  ChooseBitrate() {
    environment.target.refresh_rate = [this](int64_t) { return refresh; };
    environment.target.client_size = [this](int64_t) { return client; };
    environment.target.display_size = [this] { return display; };
    environment.target.owner_pid = [this](int64_t) { return pid; };
    // Only the automatic request gives the configurable choice; any explicit codec gets the same
    // H264 encoder. The call count lets a test prove that the selector was never reached.
    environment.select_encoder = [this](CodecRequest request) -> Result<EncoderChoice> {
      ++selector_calls;
      if (request == CodecRequest::Auto) return auto_choice;
      return EncoderChoice{VideoCodec::H264, "x264enc"};
    };
    environment.lines = [this](output::Stream stream, std::string_view text) {
      // The view does not own its characters, so the text is copied before it is kept.
      lines.push_back({stream, std::string(text)});
    };
  }

  // The default window id stands for a window capture; tests pass 0 for a capture of the whole
  // display.
  Result<CaptureSettings> choose(QualityArgs quality, int64_t window = 0x4a00007) {
    return choose_video_bitrate(quality, window, environment);
  }

  // Keeps the order within one stream but drops the order between the two; a test that needs that
  // looks at the recorded lines themselves.
  std::vector<std::string> texts(output::Stream stream) const {
    std::vector<std::string> out;
    for (const auto& line : lines) {
      if (line.stream == stream) out.push_back(line.text);
    }
    return out;
  }

  std::optional<uint32_t> refresh = 60;
  std::optional<Scale> client = Scale{1920, 1080};
  std::optional<Scale> display = Scale{2560, 1440};
  std::optional<uint32_t> pid = 4242;
  // The first automatic candidate is the preferred encoder, so by default no fallback is
  // announced.
  Result<EncoderChoice> auto_choice = EncoderChoice{VideoCodec::H265, auto_encoder_candidates().front().factory};
  int selector_calls = 0;
  BitrateEnvironment environment;
  std::vector<Line> lines;
};

TEST_F(ChooseBitrate, DerivesEverythingFromTheWindow) {
  auto settings = choose({.codec = "auto"});
  ASSERT_TRUE(settings) << settings.error().full();
  EXPECT_EQ(settings->fps, 60u);
  EXPECT_EQ(settings->bitrate, 18000u);
  EXPECT_EQ(settings->codec, VideoCodec::H265);
  EXPECT_EQ(settings->encoder, auto_encoder_candidates().front().factory);
  EXPECT_EQ(settings->window, 0x4a00007);
  EXPECT_FALSE(settings->output_size);
  EXPECT_EQ(settings->audio_target, 4242u);
  // The preferred encoder prints no auto-selection line.
  EXPECT_EQ(texts(output::Stream::Out),
            std::vector<std::string>{"Video bitrate set automatically to 18000 kbps for 1920x1080 at 60 fps."});
  EXPECT_TRUE(texts(output::Stream::Err).empty());
}

TEST_F(ChooseBitrate, UnknownRefreshRatesBecomeSixtyAndFastOnesAreCapped) {
  // Rates of 0 and 1 are treated like a missing one and become 60, so 2 is the lowest that is
  // kept; above 120 everything becomes 120. In the failure message 999 marks the case without a
  // rate.
  const std::pair<std::optional<uint32_t>, uint32_t> cases[] = {
      {std::nullopt, 60}, {0, 60}, {1, 60}, {2, 2}, {144, 120}, {165, 120}};
  for (const auto& [hz, expected] : cases) {
    refresh = hz;
    auto settings = choose({.codec = "h264"});
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->fps, expected) << (hz ? *hz : 999);
  }
  // The upper limit holds for a frame rate the user gave as well, not only for a measured one.
  auto given = choose({.codec = "h264", .fps = 144});
  ASSERT_TRUE(given);
  EXPECT_EQ(given->fps, 120u);
}

TEST_F(ChooseBitrate, ZeroFrameRateFailsBeforeTheCodecIsLookedAt) {
  // Both arguments are invalid, so the error that comes back shows which is checked first.
  auto settings = choose({.codec = "vp9", .fps = 0});
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().full(), "fps must be greater than zero");
  EXPECT_EQ(selector_calls, 0);
  EXPECT_TRUE(lines.empty());
}

TEST_F(ChooseBitrate, AutomaticFallbackIsAnnouncedFirst) {
  auto_choice = EncoderChoice{VideoCodec::H264, "x264enc"};
  // The requested scale replaces the window's 1920x1080 in the calculation, and at 120 fps it goes
  // above the ceiling. That makes the call print every message it has: the fallback, the bitrate,
  // and the limit once on each stream.
  auto settings = choose({.codec = "AUTO", .fps = 120, .scale = "3840x2160"});
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->bitrate, 80000u);
  EXPECT_EQ(settings->output_size, (Scale{3840, 2160}));
  EXPECT_EQ(texts(output::Stream::Out),
            (std::vector<std::string>{
                "Encoder auto-selected H264 via x264enc fallback.",
                "Video bitrate set automatically to 80000 kbps for 3840x2160 at 120 fps.",
                R"([quality-status] {"event":"automatic-bitrate-constrained","message":"Automatic quality is limited to 80 Mbps at 3840x2160 and 120 fps"})",
            }));
  EXPECT_EQ(texts(output::Stream::Err),
            std::vector<std::string>{"[quality] automatic video bitrate capped at 80000 kbps; 3840x2160 at 120 fps is "
                                     "quality-constrained"});
  // stdout lines come before the stderr line.
  EXPECT_EQ(lines.back().stream, output::Stream::Err);
}

TEST_F(ChooseBitrate, GivenBitrateIsTakenAsItIsAndPrintsNothing) {
  // Computed automatically, this size and rate would be capped, and 123 is below the automatic
  // minimum of 500. Neither limit touches a given value, and no message is printed.
  auto settings = choose({.codec = "h264", .bitrate = 123, .fps = 120, .scale = "3840x2160"});
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->bitrate, 123u);
  EXPECT_TRUE(lines.empty());
}

TEST_F(ChooseBitrate, UnmeasurableTargetsCountAsFullHd) {
  // A single zero side is enough to make the size unusable. The bitrate is then computed for
  // 1920x1080, but the output size stays unset, so the substitute does not scale the picture.
  client = Scale{0, 900};  // minimised
  auto minimised = choose({.codec = "h264"});
  ASSERT_TRUE(minimised);
  EXPECT_EQ(minimised->bitrate, 18000u);
  EXPECT_FALSE(minimised->output_size);

  client.reset();
  auto unreadable = choose({.codec = "h264"});
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->bitrate, 18000u);

  // The client size is still missing here, so the result shows that a display capture takes its
  // size from the display, 2560x1440.
  auto display_capture = choose({.codec = "h264"}, 0);
  ASSERT_TRUE(display_capture);
  EXPECT_EQ(display_capture->bitrate, automatic_bitrate(2560, 1440, 60).kbps);
}

// Zero is the audio target of a whole-display capture. A window whose owner is unknown or reported
// as 0 must therefore give no target at all, because passing the 0 on would look like a display
// capture.
TEST_F(ChooseBitrate, AudioTargetFollowsTheCaptureKind) {
  EXPECT_EQ(choose({.no_audio = true, .codec = "h264"})->audio_target, std::nullopt);
  EXPECT_EQ(choose({.no_audio = true, .codec = "h264"}, 0)->audio_target, std::nullopt);
  EXPECT_EQ(choose({.codec = "h264"}, 0)->audio_target, 0u);
  pid = 0;
  EXPECT_EQ(choose({.codec = "h264"})->audio_target, std::nullopt);
  pid.reset();
  EXPECT_EQ(choose({.codec = "h264"})->audio_target, std::nullopt);
}

TEST_F(ChooseBitrate, SelectorAndScaleErrorsEndTheCall) {
  // The selector's own error has to come back unchanged, and so does the one from parse_scale
  // below. The empty line list at the end shows that neither call printed anything before it
  // failed.
  auto_choice = fail("no encoder at all");
  auto no_encoder = choose({.codec = "auto"});
  ASSERT_FALSE(no_encoder);
  EXPECT_EQ(no_encoder.error().full(), "no encoder at all");

  auto bad_scale = choose({.codec = "h264", .scale = "wide"});
  ASSERT_FALSE(bad_scale);
  EXPECT_EQ(bad_scale.error(), parse_scale("wide").error());
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace tandor::engine
