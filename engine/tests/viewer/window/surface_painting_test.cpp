/*
 * Checks the connection surface's layout, glow, card, close button and edge coverage against
 * worked-out sizes and pixel values. The layout and painting tests start from the geometry of a
 * 1280 x 720 window at 96 DPI and hand it to the painting calls, so their expected coordinates
 * hold for that size. Buffers cover a rectangle of the window and are read in window coordinates,
 * even when they hold just a part of it. The painter state is filled in by hand, without a sync
 * step before it.
 */
#include "engine/src/viewer/window/surface_painting.hpp"

#include <gtest/gtest.h>

#include <array>

#include "engine/src/overlay/text/overlay_fonts.hpp"

namespace tandor::engine::viewer {
namespace {

using Rgb = std::array<int, 3>;

Rgb pixel(const PixelBuffer& buffer, std::int32_t x, std::int32_t y) {
  const auto [r, g, b] = buffer.rgb_at(x, y);
  return {r, g, b};
}

// Paints the glow without the card. The fill comes first, so pixels that the glow leaves unchanged
// still hold the plain backdrop colour.
PixelBuffer backdrop(const SurfaceGeometry& geometry, bool failed) {
  PixelBuffer glow = PixelBuffer::filled(backdrop_area(geometry), kBackdropRed, kBackdropGreen, kBackdropBlue);
  paint_surface_backdrop(glow, geometry, failed);
  return glow;
}

TEST(SurfaceGeometry, ScalesWithTheWindowAndDpi) {
  const SurfaceGeometry g = surface_geometry(1280, 720, 96);
  EXPECT_FLOAT_EQ(g.unit, 1.22f);
  EXPECT_FLOAT_EQ(g.card, 1.0f);
  const SurfaceGeometry small = surface_geometry(480, 270, 192);
  EXPECT_FLOAT_EQ(small.card, 1.0f);  // limited by the window, not the DPI
  // 2.44 is the 1.22 from above doubled, as 192 DPI is twice 96; the 0.62 is the reduction for the
  // small window.
  EXPECT_FLOAT_EQ(small.unit, 0.62f * 2.44f);
}

TEST(SurfaceButtons, CloseAndActionButtonsAreWhereTheyAreDrawn) {
  const SurfaceGeometry g = surface_geometry(1280, 720, 96);
  const Box close = surface_close_button(g);
  // The left edge lies 58 units from the right of the window: 1280 - 58 * 1.22 = 1209.24. So x
  // 1230 hits and x 1200 misses.
  EXPECT_TRUE(close.contains(1230, 40));
  EXPECT_FALSE(close.contains(1200, 40));
  EXPECT_FALSE(close.contains(1230, 80));

  // A stage still in progress has no action button, so the result is an empty optional. The
  // assertion below must therefore come before the dereference.
  EXPECT_FALSE(surface_action_button(g, ConnectionStage::JoiningRoom));
  auto action = surface_action_button(g, ConnectionStage::FailedNetwork);
  ASSERT_TRUE(action);
  EXPECT_TRUE(action->contains(640, 360 + 140));
  // Too low a window leaves no room for the card's button.
  EXPECT_FALSE(surface_action_button(surface_geometry(480, 270, 96), ConnectionStage::FailedNetwork));
}

TEST(SurfaceBackdrop, GlowValuesWithTheirDither) {
  const SurfaceGeometry g = surface_geometry(1280, 720, 96);
  const PixelBuffer amber = backdrop(g, false);
  const PixelBuffer red = backdrop(g, true);
  struct Case {
    std::int32_t x, y;
    Rgb amber, red;
  };
  // The glow stands 50 px above the middle with a radius of 300 px.
  const Case cases[] = {
      {639, 309, {27, 14, 9}, {24, 11, 12}},
      {640, 310, {28, 14, 10}, {25, 12, 13}},
      {700, 400, {14, 9, 9}, {13, 9, 10}},
      {900, 310, {7, 7, 8}, {7, 7, 8}},
  };
  // The first two points are diagonal neighbours at the glow's centre, yet they differ by up to
  // one level per channel, which is the dither at work. The last point is 260 px from the centre,
  // still inside the painted area, but already back at the backdrop colour.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(pixel(amber, c.x, c.y), c.amber);
    EXPECT_EQ(pixel(red, c.x, c.y), c.red);
  }
  // The centre (640, 310) plus and minus the radius of 300 gives 340 to 940 across and 10 to 610
  // down.
  EXPECT_EQ(backdrop_area(g), (Rect{340, 10, 940, 610}));
}

// The dither depends on nothing but the position, which is why the glow tests can expect exact
// colours.
TEST(SurfaceBackdrop, DitherIsTheHashOfThePosition) {
  EXPECT_FLOAT_EQ(backdrop_dither(0, 0), -0.5f);
  EXPECT_NEAR(backdrop_dither(1, 0), 0.1000305f, 1e-6);
  EXPECT_NEAR(backdrop_dither(123, 456), -0.3372473f, 1e-6);
}

TEST(SurfacePaint, OutsideTheGlowIsTheBackdropAndTheCacheFollowsTheFailureState) {
  const SurfaceGeometry g = surface_geometry(1280, 720, 96);
  SurfacePainterState state;
  state.painted = ConnectionStage::JoiningRoom;
  BackdropCache cache;
  const Rect all{0, 0, 1280, 720};
  PixelBuffer joining = paint_connection_surface(all, g, {}, state, cache);
  EXPECT_EQ(pixel(joining, 10, 700), (Rgb{7, 7, 8}));
  EXPECT_EQ(pixel(joining, 640, 310), (Rgb{28, 14, 10}));

  state.painted = ConnectionStage::FailedRoom;
  // Reuses the cache filled by the amber paint. If the cache ignored the failure state, this pixel
  // would still be (28, 14, 10). The call also paints just a 100 x 20 part, at 4 bytes per pixel.
  PixelBuffer failed = paint_connection_surface({600, 300, 700, 320}, g, {}, state, cache);
  EXPECT_EQ(pixel(failed, 640, 310), (Rgb{25, 12, 13}));
  EXPECT_EQ(failed.bgra.size(), 100u * 20u * 4u);
}

TEST(SurfacePaint, TheCardShowsTheStageWithTheBrandRingAndWordmark) {
  const SurfaceGeometry g = surface_geometry(1280, 720, 96);
  SurfacePainterState state;
  state.painted = ConnectionStage::FindingDirectRoute;
  state.last_progress = ConnectionStage::FindingDirectRoute;
  state.shown_at = Clock::MonotonicTime{std::chrono::hours(1)};
  SurfaceFrame frame;
  frame.now = state.shown_at + std::chrono::seconds(10);
  BackdropCache cache;
  const PixelBuffer picture = paint_connection_surface({0, 0, 1280, 720}, g, frame, state, cache);
  // Bars 0 and 1 (of six, 20 wide with 5 between, centred) are done: solid amber.
  const auto bar_x = [&](int i) { return static_cast<std::int32_t>(640 - 72.5f + 25.0f * static_cast<float>(i) + 10); };
  // Six bars of 20 and five gaps of 5 make 145, hence the 72.5 to the left of 640. Adding 10
  // samples the middle of a bar: 577, 602 and 677 for bars 0, 1 and 4. Bar 2 belongs to the
  // current stage and is partly filled, so it is not compared.
  EXPECT_EQ(pixel(picture, bar_x(0), 401), (Rgb{255, 90, 31}));
  EXPECT_EQ(pixel(picture, bar_x(1), 401), (Rgb{255, 90, 31}));
  EXPECT_EQ(pixel(picture, bar_x(4), 401), (Rgb{42, 42, 46}));
  // The brand ring at the top left is bright and warm, its middle dark.
  const float u = g.unit;
  // The ring is centred at (30, 38) units, and 7.8 units to the right lands on its stroke: pixel
  // (46, 46), against (36, 46) for the middle.
  const Rgb ring = pixel(picture, static_cast<std::int32_t>((30 + 7.8f) * u), static_cast<std::int32_t>(38 * u));
  EXPECT_GT(ring[0], 200);
  EXPECT_GT(ring[0], ring[2] + 60);
  EXPECT_LT(pixel(picture, static_cast<std::int32_t>(30 * u), static_cast<std::int32_t>(38 * u))[0], 40);
  // The wordmark right of it, when the overlay's faces are installed.
  int light = 0;
  for (std::int32_t y = static_cast<std::int32_t>(30 * u); y < static_cast<std::int32_t>(46 * u); ++y) {
    for (std::int32_t x = static_cast<std::int32_t>(50 * u); x < static_cast<std::int32_t>(150 * u); ++x) {
      light += pixel(picture, x, y)[0] > 100 ? 1 : 0;
    }
  }
  // A machine without the font must not fail here, so the count matters just when the face can be
  // loaded.
  if (overlay::overlay_font(overlay::OverlayFontKind::Display)) {
    EXPECT_GT(light, 30);
  }
}

TEST(SurfacePaint, CloseButtonHasItsCrossAndReddensOnHover) {
  const SurfaceGeometry g = surface_geometry(1280, 720, 96);
  const float u = g.unit;
  const Rect area{1180, 0, 1280, 100};
  // Turns an offset in units from the button's top left corner into a window pixel. For (20, 20)
  // that is 1209.24 + 24.4 and 21.96 + 24.4, so pixel (1233, 46).
  const auto at = [&](float dx, float dy) {
    return std::pair{static_cast<std::int32_t>(1280 - 58 * u + dx * u), static_cast<std::int32_t>(18 * u + dy * u)};
  };
  PixelBuffer calm = PixelBuffer::filled(area, 7, 7, 8);
  draw_surface_close_button(calm, g, 0.0f);
  auto [cx, cy] = at(20, 20);  // where the two strokes cross
  EXPECT_GE(pixel(calm, cx, cy)[0], 200);
  auto [fx, fy] = at(6, 20);  // fill, away from the cross
  EXPECT_EQ(pixel(calm, fx, fy), (Rgb{19, 19, 21}));  // 0.97 of RGB(20, 20, 22) over the backdrop
  auto [ox, oy] = at(-4, 20);  // outside the button
  EXPECT_EQ(pixel(calm, ox, oy), (Rgb{7, 7, 8}));

  PixelBuffer hovered = PixelBuffer::filled(area, 7, 7, 8);
  draw_surface_close_button(hovered, g, 1.0f);
  // Reads the same fill pixel as the calm picture, so the difference comes from the hover amount
  // of 1 and not from the cross.
  const Rgb washed = pixel(hovered, fx, fy);
  EXPECT_GT(washed[0], washed[1] + 20);
}

// The values fit a ramp one pixel wide centred on the edge: half covered on it, full from half a
// pixel inside. With radius 12 the corner's circle is centred at (22, 22), and (10.5, 10.5) is
// about 16.3 from there, so it is outside; with radius 0 the same point is covered. A line of
// width 2 reaches 1 to each side, so a distance of 1 gives 0.5.
TEST(Coverage, RoundedRectangleAndLineEdges) {
  const Box box{10, 10, 50, 50};
  EXPECT_FLOAT_EQ(rounded_rect_coverage(30, 30, box, 12), 1.0f);
  EXPECT_FLOAT_EQ(rounded_rect_coverage(10, 30, box, 12), 0.5f);  // on the straight edge
  EXPECT_FLOAT_EQ(rounded_rect_coverage(10.5f, 10.5f, box, 12), 0.0f);  // cut off by the corner
  EXPECT_FLOAT_EQ(rounded_rect_coverage(10.5f, 10.5f, box, 0), 1.0f);
  EXPECT_FLOAT_EQ(rounded_rect_coverage(70, 30, box, 12), 0.0f);

  EXPECT_FLOAT_EQ(line_coverage(5, 5, 0, 0, 10, 10, 2), 1.0f);
  EXPECT_NEAR(line_coverage(5, 6, 0, 5, 10, 5, 2), 0.5f, 1e-6);
  EXPECT_FLOAT_EQ(line_coverage(5, 9, 0, 5, 10, 5, 2), 0.0f);
  EXPECT_FLOAT_EQ(line_coverage(13, 5, 0, 5, 10, 5, 2), 0.0f);  // past the end
}

}  // namespace
}  // namespace tandor::engine::viewer
