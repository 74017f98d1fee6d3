/*
 * Exercises the preview code in process, one step at a time: seconds become a stage interval and
 * its text, stream settings become a GStreamer description, and options land in the overlay state.
 * The last test hands whole options to the command and expects it to stop at its rate checks. Each
 * test builds its own inputs and shares nothing with the others, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/src/preview/joining_demo.hpp"
#include "engine/src/preview/preview_command.hpp"
#include "engine/src/preview/preview_pipeline.hpp"

namespace tandor::engine::preview {
namespace {

using namespace std::chrono_literals;

// The odd digits come from float: 1.2f is about 1.2000000477 s, which rounds to 1200000048 ns.
// Cutting off the fraction instead would print 1.200000047s and fail here.
TEST(PreviewDurations, PrintInTheLargestWholeUnit) {
  EXPECT_EQ(duration_text(stage_interval(1.2f)), "1.200000048s");
  EXPECT_EQ(duration_text(stage_interval(0.5f)), "500ms");
  EXPECT_EQ(duration_text(stage_interval(0.3f)), "300.000012ms");
  EXPECT_EQ(duration_text(1500ns), "1.5\xC2\xB5s");
  EXPECT_EQ(duration_text(7ns), "7ns");
  EXPECT_EQ(duration_text(2s), "2s");
  EXPECT_EQ(stage_interval(1e30f), std::chrono::nanoseconds(9'200'000'000'000'000'000));  // held, not wrapped
}

TEST(PreviewSource, DescriptionsForPatternsAndImages) {
  PreviewStream stream{1920, 1080, 60, "smpte", std::nullopt};
  EXPECT_EQ(preview_source_description(stream),
            "videotestsrc name=pattern ! videoconvert ! videoscale ! video/x-raw,format=BGRA,width=1920,height=1080,"
            "framerate=60/1,pixel-aspect-ratio=1/1 ! queue name=upload");
  // Pasted into the description, this text would end the source element and add a sink, so the
  // pattern must stay out of the text.
  stream.pattern = "smpte ! fakesink";
  EXPECT_EQ(preview_source_description(stream).find("fakesink"), std::string::npos);
  // The pattern is still set, so this also shows that an image takes precedence over it. The
  // framerate comes only after imagefreeze, which turns the single decoded picture into a stream.
  stream.image = "C:\\shots\\frame \"one\" ! fakesink.png";
  EXPECT_EQ(preview_source_description(stream),
            "filesrc name=image ! decodebin ! videoconvert ! videoscale ! video/x-raw,format=BGRA,width=1920,height=1080,"
            "pixel-aspect-ratio=1/1 ! imagefreeze ! video/x-raw,framerate=60/1 ! queue name=upload");
  EXPECT_EQ(preview_source_description(stream).find("shots"), std::string::npos);
  EXPECT_EQ(preview_image_location(*stream.image), "C:/shots/frame \"one\" ! fakesink.png");
}

TEST(PreviewOptions, SetTheAudienceAndIgnoreUnusableScales) {
  const Clock::MonotonicTime t0{std::chrono::hours(1)};
  struct Case {
    std::optional<float> scale;
    float expected;
  };
  // Unset, zero, negative, NaN and infinite scales leave the state's own 1.5 alone; 2 is taken as
  // given and 20 is held to 8.
  for (const Case& c : {Case{std::nullopt, 1.5f}, Case{0.0f, 1.5f}, Case{-2.0f, 1.5f}, Case{std::numeric_limits<float>::quiet_NaN(), 1.5f},
                        Case{std::numeric_limits<float>::infinity(), 1.5f}, Case{2.0f, 2.0f}, Case{20.0f, 8.0f}}) {
    overlay::OverlayState state(false, 0, true, nullptr, t0);
    state.overlay_scale = 1.5f;
    Preview options;
    options.viewers = 5;
    options.pin = true;
    options.vignette = Vignette::Deep;
    options.overlay_scale = c.scale;
    apply_preview_options(state, options);
    EXPECT_EQ(state.overlay_scale, c.expected);
    EXPECT_TRUE(state.controls_held_open);
    EXPECT_EQ(state.vignette, overlay::ShadePreset::Deep);
    EXPECT_EQ(state.viewer_count, 5u);
    EXPECT_EQ(state.incoming_kbps, 29000u);
    EXPECT_EQ(state.host_name, "qelmox");
    ASSERT_TRUE(state.roster);
    // One of the five viewers is not among the others, which leaves four.
    ASSERT_EQ(state.roster->others.size(), 4u);
    EXPECT_FALSE(state.roster->others[1]);  // a watcher whose profile is hidden
    EXPECT_TRUE(state.roster->can_share_profile);
  }
  overlay::OverlayState joining(false, 0, true, nullptr, t0);
  Preview connecting;
  connecting.connecting = true;
  apply_preview_options(joining, connecting);
  EXPECT_FALSE(joining.host_name);  // it arrives with the second stage
}

TEST(PreviewCommand, RefusesBadRatesBeforeOpeningAWindow) {
  struct Case {
    std::uint32_t fps;
    float stage_seconds;
    const char* error;
  };
  const Case cases[] = {
      {0, 1.2f, "fps must be greater than zero"},
      {60, 0, "stage-seconds must be a positive number"},
      {60, -1, "stage-seconds must be a positive number"},
      {60, std::numeric_limits<float>::infinity(), "stage-seconds must be a positive number"},
      {60, std::numeric_limits<float>::quiet_NaN(), "stage-seconds must be a positive number"},
  };
  // NaN fails every ordered comparison and infinity is above zero, so a bare test for values at or
  // below zero would let both through.
  for (const Case& c : cases) {
    Preview options{.size = "1920x1080", .window = "1280x720", .pattern = "smpte", .fps = c.fps, .stage_seconds = c.stage_seconds};
    Status result = run_preview_command(options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), c.error);
  }
}

}  // namespace
}  // namespace tandor::engine::preview
