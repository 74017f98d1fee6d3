/*
 * Draws the connection surface into an off-screen pixmap and checks single pixels, so bars, ring,
 * button and headline are tested without a window. A state goes through draw, which returns the
 * pixels together with the layout they were drawn with. The tests derive their sample points from
 * that layout, which keeps them tied to the geometry used for drawing. The wording tests call the
 * text functions directly and need no pixmap.
 */
#include "engine/src/overlay/surface/connection_surface.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/src/overlay/text/overlay_fonts.hpp"

namespace tandor::engine::overlay {
namespace {

using namespace std::chrono_literals;

struct Picture {
  Pixmap pixmap;
  ConnectionSurfaceLayout layout;
  // Fractions are cut off, not rounded: x 517.44 reads column 517. Coordinates must be
  // non-negative and inside the pixmap.
  std::array<std::uint8_t, 4> at(float x, float y) const {
    return pixmap.rgba_at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  }
};

Picture draw(ConnectionSurfaceState state, float width = 960, float height = 540) {
  // The result of create is dereferenced unchecked, so callers must pass a size it accepts; a zero
  // side is refused.
  Picture picture{std::move(*Pixmap::create(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height))), {}};
  picture.layout = {width, height, surface_card_scale(1, width, height), 1, width / 2, height / 2};
  // With the canvas origin at 0, 0, window coordinates and pixmap coordinates are the same, which
  // lets the tests sample at layout positions.
  draw_connection_surface({picture.pixmap, 0, 0}, picture.layout, state);
  return picture;
}

// Bar i's middle, in window pixels, for the card scale s.
std::pair<float, float> bar_middle(const ConnectionSurfaceLayout& l, int i) {
  const float s = l.scale;
  // Six bars of 20 and five gaps of 5 make 145 units, centred. At 960 wide and s = 1 the row
  // starts at 480 - 72.5 = 407.5, and bar 2 has its middle at 467.5.
  const float left = l.centre_x - (6 * 20 * s + 5 * 5 * s) / 2 + static_cast<float>(i) * 25 * s;
  return {left + 10 * s, std::round(l.centre_y + 40 * s) + 1};
}

// The three colour checks match exactly, so a blended or half-covered pixel fails them all.
bool amber(std::array<std::uint8_t, 4> px) { return px[3] == 255 && px[0] == 255 && px[1] == 90 && px[2] == 31; }
bool red(std::array<std::uint8_t, 4> px) { return px[3] == 255 && px[0] == 239 && px[1] == 68 && px[2] == 68; }
bool track(std::array<std::uint8_t, 4> px) { return px[3] == 255 && px[0] == 42 && px[1] == 42 && px[2] == 46; }

TEST(ConnectionSurfaceTexts, StagesHeadlinesAndLabels) {
  EXPECT_EQ(stage_texts(ConnectionStage::FindingDirectRoute).detail, "ICE is checking available network paths");
  EXPECT_EQ(stage_texts(ConnectionStage::FailedRoom).title, "The room isn't available");
  EXPECT_EQ(step_label(3), "03 / 06");
  EXPECT_EQ(connection_headline(ConnectionStage::JoiningRoom, std::nullopt), "Connecting");
  EXPECT_EQ(connection_headline(ConnectionStage::SecuringConnection, "Maya"), "Connecting to Maya");
  // The name appears only while connecting; a failure headline drops it even when one is given.
  EXPECT_EQ(connection_headline(ConnectionStage::FailedNetwork, "Maya"), "Couldn't connect");
  EXPECT_EQ(connection_headline(ConnectionStage::FailedPlayback, std::nullopt), "Couldn't start playback");
}

TEST(ConnectionSurfaceBars, ProgressStagesFillUpToTheCurrentStep) {
  ConnectionSurfaceState state;
  state.stage = ConnectionStage::FindingDirectRoute;  // step index 2
  state.stage_age = 10s;
  state.pulse = 1;
  const Picture p = draw(state);
  EXPECT_TRUE(amber(p.at(bar_middle(p.layout, 0).first, bar_middle(p.layout, 0).second)));
  EXPECT_TRUE(amber(p.at(bar_middle(p.layout, 1).first, bar_middle(p.layout, 1).second)));  // just completed, grown in
  // The current step pulses at 0.28 + 0.5: lighter than full amber over the track.
  const auto current = p.at(bar_middle(p.layout, 2).first, bar_middle(p.layout, 2).second);
  EXPECT_FALSE(amber(current));
  // Red 42 of the track blended with 255 at 0.78 gives about 208, so 150 tells a pulsing bar from
  // an empty one.
  EXPECT_GT(current[0], 150);
  EXPECT_TRUE(track(p.at(bar_middle(p.layout, 3).first, bar_middle(p.layout, 3).second)));
}

TEST(ConnectionSurfaceBars, FailureMarksTheStepItStoppedAtInRed) {
  ConnectionSurfaceState state;
  state.stage = ConnectionStage::FailedNetwork;
  // The failure stage doesn't say how far the attempt got; this field does. Step index 2 leaves
  // bars 0 and 1 amber, 2 red and 3 empty.
  state.last_progress_stage = ConnectionStage::FindingDirectRoute;
  state.stage_age = 5s;
  const Picture p = draw(state);
  EXPECT_TRUE(amber(p.at(bar_middle(p.layout, 1).first, bar_middle(p.layout, 1).second)));
  EXPECT_TRUE(red(p.at(bar_middle(p.layout, 2).first, bar_middle(p.layout, 2).second)));
  EXPECT_TRUE(track(p.at(bar_middle(p.layout, 3).first, bar_middle(p.layout, 3).second)));
  // The ring is drawn in the failure style and the exclamation mark sits in its middle.
  const float gy = p.layout.centre_y - 50 * p.layout.scale;
  EXPECT_TRUE(red(p.at(p.layout.centre_x, gy - 5 * p.layout.scale)));
}

TEST(ConnectionSurfaceEmblem, ProgressArcFollowsTheFraction) {
  ConnectionSurfaceState state;
  state.stage = ConnectionStage::SecuringConnection;
  state.progress = 0.5f;
  state.stage_age = 10s;
  const Picture p = draw(state);
  const float s = p.layout.scale;
  const float gy = p.layout.centre_y - 50 * s;
  const float r = 37.44f * s;
  const auto right = p.at(p.layout.centre_x + r, gy);  // a quarter round: filled
  const auto left = p.at(p.layout.centre_x - r, gy);   // three quarters: only the dark track
  EXPECT_GT(right[0], 200);
  EXPECT_LT(left[0], 100);
  // Full alpha shows that the track really is painted here; a missing ring would also pass the
  // darkness check above.
  EXPECT_EQ(left[3], 255);
}

TEST(ConnectionSurfaceCloseButton, ShownOnlyWhenTheSurfaceIsTallEnough) {
  ConnectionSurfaceState state;
  state.stage = ConnectionStage::FailedRoom;
  state.stage_age = 5s;
  // 960 x 540 at DPI scale 1: s = 1, 540 >= 340.
  const Picture tall = draw(state);
  const auto inside = tall.at(tall.layout.centre_x - 50, tall.layout.centre_y + 130);
  EXPECT_EQ(inside[3], 255);
  EXPECT_EQ(inside[0], 26);
  // 960 x 330: still s = 1, 330 < 340: no button.
  const Picture short_one = draw(state, 960, 330);
  // The sample row is 165 + 130 = 295, still inside the 330 rows, so alpha 0 means nothing was
  // painted there.
  EXPECT_EQ(short_one.at(short_one.layout.centre_x - 50, short_one.layout.centre_y + 130)[3], 0);
}

TEST(ConnectionSurfaceText, TheHeadlineIsDrawnCentredAboveTheBars) {
  if (!overlay_font(OverlayFontKind::Bold)) GTEST_SKIP() << "no overlay font installed";
  ConnectionSurfaceState state;
  state.stage = ConnectionStage::JoiningRoom;
  const Picture p = draw(state);
  int inked = 0;
  // The baseline is row 292, so rows 276 to 291 are scanned. The ring's line ends near 257 and the
  // bars start near 310, so neither adds to the count.
  const auto baseline = static_cast<std::uint32_t>(p.layout.centre_y + 22);
  for (std::uint32_t y = baseline - 16; y < baseline; ++y) {
    for (std::uint32_t x = 0; x < 960; ++x) inked += p.pixmap.rgba_at(x, y)[3] > 128 ? 1 : 0;
  }
  EXPECT_GT(inked, 100);
  // Nothing far left of the centred headline.
  for (std::uint32_t y = baseline - 16; y < baseline; ++y) EXPECT_EQ(p.pixmap.rgba_at(200, y)[3], 0);
}

}  // namespace
}  // namespace tandor::engine::overlay
