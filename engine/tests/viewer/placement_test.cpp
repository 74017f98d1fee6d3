/*
 * Checks the viewer window's geometry rules with plain numbers, so no display or real window is
 * needed. A PlacementState carries the size box, the last video size and, in full screen, the
 * saved window placement from one call to the next. Most later results therefore depend on which
 * calls came before, and the order of steps inside a test matters. Expected rectangles are exact
 * pixels, so a change in rounding shows up as a failure.
 */
#include "engine/src/viewer/placement.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace tandor::engine::viewer {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must stay in the
// namespace of Rect, Point and Size. Inside the unnamed namespace below they would not be found,
// and failures would lose this readable form.
void PrintTo(const Rect& r, std::ostream* os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
void PrintTo(const Size& s, std::ostream* os) { *os << s.width << " x " << s.height; }

namespace {

constexpr Rect kDesk{0, 0, 1920, 1040};  // 1920 x 1080 screen less a 40 px panel

// Leaves the video size at its initial zero, which means no video has been seen, so the next valid
// fit counts as the first one.
PlacementState state_with(Size base, bool monitor = false, std::uint32_t cascade = 0) {
  PlacementState state;
  state.monitor = monitor;
  state.cascade = cascade;
  state.base = base;
  return state;
}

// Starts past the first video size, so a later fit keeps the window's centre instead of placing
// the window afresh.
PlacementState showing_hd_video(Size base) {
  PlacementState state = state_with(base);
  state.video_width = 1920;
  state.video_height = 1080;
  return state;
}

// A friend window is centred and then moved 32 px per cascade step at 96 dpi: (1920 - 1280) / 2 =
// 320, so step 1 gives 352. Steps stop growing at 5. The clamp holds the far edges first and the
// near edges last: a 1600 px window at step 5 would stay at 320, while one of 2000 px starts at 0.
// A monitor window sits 24 px, scaled by dpi, from the bottom right corner: 1920 - 480 - 24 =
// 1416.
TEST(PlaceViewerWindow, FriendCascadesFromTheCentreAndMonitorSitsInTheCorner) {
  struct Case {
    const char* name;
    bool monitor;
    std::uint32_t cascade;
    Size size;
    Rect area;
    std::uint32_t dpi;
    Point expected;
  };
  const Case cases[] = {
      {"friend cascade 0", false, 0, {1280, 720}, kDesk, 96, {320, 160}},
      {"friend cascade 1", false, 1, {1280, 720}, kDesk, 96, {352, 192}},
      {"friend cascade 2", false, 2, {1280, 720}, kDesk, 96, {384, 224}},
      {"friend cascade 5", false, 5, {1280, 720}, kDesk, 96, {480, 320}},
      {"cascade 7 stacks on 5", false, 7, {1280, 720}, kDesk, 96, {480, 320}},
      {"150 % steps 48 px", false, 1, {1280, 720}, kDesk, 144, {368, 208}},
      {"offset clamped to keep far edges in", false, 5, {1600, 900}, kDesk, 96, {320, 140}},
      {"wider than the area starts at its left", false, 0, {2000, 500}, kDesk, 96, {0, 270}},
      {"second monitor on the right", false, 0, {1280, 720}, {1920, 100, 3840, 1140}, 96,
       {2240, 260}},
      {"monitor left of the primary", false, 1, {1280, 720}, {-1920, 0, 0, 1080}, 96,
       {-1568, 212}},
      {"monitor profile", true, 0, {480, 270}, kDesk, 96, {1416, 746}},
      {"monitor ignores the cascade", true, 4, {480, 270}, kDesk, 96, {1416, 746}},
      {"monitor 150 % margin 36 px", true, 0, {720, 405}, kDesk, 144, {1164, 599}},
      {"monitor on a shifted area", true, 0, {480, 270}, {1920, 0, 3840, 1040}, 96,
       {3336, 746}},
      {"monitor is not clamped", true, 0, {2000, 1200}, kDesk, 96, {-104, -184}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place_viewer_window(c.monitor, c.cascade, c.size, {c.area, c.dpi}), c.expected);
  }
}

// Each side is clamped by itself, so the shape may change: at 192 dpi 1280 x 720 doubles to 2560 x
// 1440 and comes out as 1920 x 1040. Only the area's extent counts, not its origin, as the last
// case shows.
TEST(CreationSize, ScalesByDpiAndClampsEachSideToTheWorkArea) {
  struct Case {
    Size logical;
    std::uint32_t dpi;
    Rect area;
    Size expected;
  };
  const Case cases[] = {
      {{1280, 720}, 96, kDesk, {1280, 720}},
      {{1280, 720}, 120, kDesk, {1600, 900}},
      {{480, 270}, 144, kDesk, {720, 405}},
      {{1280, 720}, 192, kDesk, {1920, 1040}},
      {{1280, 720}, 96, {100, 50, 1124, 650}, {1024, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.logical.width << "x" << c.logical.height << "@" << c.dpi);
    EXPECT_EQ(creation_size(c.logical, {c.area, c.dpi}), c.expected);
  }
}

// The tighter side decides: 1080 x 1920 in a 720 px high box gives 720 * 1080 / 1920 = 405 px of
// width. A box with a zero or negative side yields an empty size rather than a division or a
// negative result.
TEST(FitToBox, KeepsTheVideoShapeWithoutGrowingPastTheBox) {
  struct Case {
    Size box;
    std::uint32_t video_width, video_height;
    Size expected;
  };
  const Case cases[] = {
      {{1280, 720}, 1920, 1080, {1280, 720}},
      {{1280, 720}, 1080, 1920, {405, 720}},
      {{480, 270}, 640, 480, {360, 270}},
      {{1280, 720}, 1000, 334, {1280, 428}},  // 427.52 rounds up
      {{1280, 720}, 1000, 1000, {720, 720}},
      {{0, 720}, 1920, 1080, {0, 0}},
      {{1280, -1}, 1920, 1080, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.video_width << "x" << c.video_height);
    EXPECT_EQ(fit_to_box(c.box, c.video_width, c.video_height), c.expected);
  }
}

TEST(FitWindowToVideo, MonitorWindowKeepsItsBottomRightCorner) {
  const PlacementEnvironment env{kDesk, 96};
  PlacementState state = state_with({480, 270}, true);
  const Rect created = Rect::at(place_viewer_window(true, 0, state.base, env), state.base);
  ASSERT_EQ(created, (Rect{1416, 746, 1896, 1016}));

  const auto four_by_three = fit_window_to_video(state, 640, 480, created, env);
  ASSERT_TRUE(four_by_three);
  EXPECT_EQ(*four_by_three, (Rect{1536, 746, 1896, 1016}));

  // The fit uses the 480 x 270 box in the state, not the narrower window left by the 4:3 video.
  // That is why the window can grow back to its full width; fitting to the current 360 px would
  // shrink it with every change of shape.
  const auto wide = fit_window_to_video(state, 1920, 1080, *four_by_three, env);
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, created);
}

TEST(FitWindowToVideo, FriendPlacesOnFirstSizeThenKeepsTheCentre) {
  const PlacementEnvironment env{kDesk, 96};
  PlacementState state = state_with({1280, 720}, false, 1);
  const Rect moved_by_user{100, 100, 1380, 820};

  // A size with a zero side is refused and not recorded, so the valid size that follows still
  // counts as the first.
  EXPECT_EQ(fit_window_to_video(state, 0, 1080, moved_by_user, env), std::nullopt);
  EXPECT_EQ(state.video_width, 0u);

  // The first size places the window afresh, wherever it stands now.
  EXPECT_EQ(fit_window_to_video(state, 1920, 1080, moved_by_user, env),
            (Rect{352, 192, 1632, 912}));
  // The centre is x = 740 and the new width 405, so the left edge falls at 537.5 and is cut to
  // 537; the right edge follows from the width, 537 + 405 = 942.
  EXPECT_EQ(fit_window_to_video(state, 1080, 1920, moved_by_user, env),
            (Rect{537, 100, 942, 820}));
  EXPECT_EQ(state.video_width, 1080u);
  EXPECT_EQ(state.video_height, 1920u);
}

// Without a current rectangle there is nothing to centre on, so no move is returned, yet the size
// must be stored. If it were dropped, the next fit would be taken for the first and would give
// (320, 160, 1600, 880), pulling the window back to its starting place.
TEST(FitWindowToVideo, AWindowWhoseRectangleCannotBeReadStillKeepsTheVideoSize) {
  const PlacementEnvironment env{kDesk, 96};
  PlacementState state = state_with({1280, 720});
  EXPECT_EQ(fit_window_to_video(state, 1080, 1920, std::nullopt, env), std::nullopt);
  EXPECT_EQ(state.video_width, 1080u);
  EXPECT_EQ(state.video_height, 1920u);
  // The size kept is no longer the first: the next fit keeps the window's centre.
  EXPECT_EQ(fit_window_to_video(state, 1920, 1080, Rect{100, 100, 1380, 820}, env), (Rect{100, 100, 1380, 820}));
  // In full screen too, for the refit when it ends.
  state.saved_placement = SavedPlacement{{}, {0, 0, 1280, 720}};
  EXPECT_EQ(fit_window_to_video(state, 640, 480, std::nullopt, env), std::nullopt);
  EXPECT_EQ(state.video_width, 640u);
}

// Dragging a side or a corner keeps the width and derives the height: 1000 * 1080 / 1920 = 562.5,
// rounded to 563. The top corners move the top edge, 800 - 563 = 237, and the others move the
// bottom. Dragging the top or bottom edge keeps the height and moves the right edge: 450 px high
// gives 800 px wide, so 50 + 800 = 850.
TEST(KeepAspectWhileSizing, SetsTheFreeEdgeToTheVideoShape) {
  struct Case {
    ResizeEdge edge;
    Rect proposed;
    Rect expected;
  };
  const Case cases[] = {
      {ResizeEdge::Right, {0, 0, 1000, 700}, {0, 0, 1000, 563}},
      {ResizeEdge::Left, {10, 20, 1010, 30}, {10, 20, 1010, 583}},
      {ResizeEdge::BottomLeft, {0, 0, 1000, 700}, {0, 0, 1000, 563}},
      {ResizeEdge::BottomRight, {0, 0, 1000, 700}, {0, 0, 1000, 563}},
      {ResizeEdge::TopLeft, {0, 100, 1000, 800}, {0, 237, 1000, 800}},
      {ResizeEdge::TopRight, {0, 100, 1000, 800}, {0, 237, 1000, 800}},
      {ResizeEdge::Top, {50, 0, 900, 450}, {50, 0, 850, 450}},
      {ResizeEdge::Bottom, {50, 0, 900, 450}, {50, 0, 850, 450}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.edge));
    EXPECT_EQ(keep_aspect_while_sizing(c.proposed, c.edge, 1920, 1080), c.expected);
  }
  // With no video size, or a zero length on the side that drives the calculation, there is no
  // shape to keep and the proposal gets no replacement.
  EXPECT_EQ(keep_aspect_while_sizing({0, 0, 1000, 700}, ResizeEdge::Right, 0, 0), std::nullopt);
  EXPECT_EQ(keep_aspect_while_sizing({0, 0, 0, 700}, ResizeEdge::Right, 1920, 1080), std::nullopt);
  EXPECT_EQ(keep_aspect_while_sizing({0, 10, 1000, 10}, ResizeEdge::Top, 1920, 1080),
            std::nullopt);
}

// The size at the start is compared with the size at the end, so a plain move leaves the box
// alone. This matters when the video does not fill the box: otherwise moving such a window would
// shrink the box to the window's size.
TEST(MoveOrResize, OnlyAChangedSizeBecomesTheNewBox) {
  const PlacementEnvironment env{kDesk, 96};
  PlacementState state = showing_hd_video({1280, 720});

  begin_move_or_resize(state, {1280, 720});
  end_move_or_resize(state, {1280, 720});
  EXPECT_EQ(state.base, (Size{1280, 720}));

  begin_move_or_resize(state, {1280, 720});
  end_move_or_resize(state, {1000, 563});
  EXPECT_EQ(state.base, (Size{1000, 563}));

  // The next fit stays inside what the user chose.
  EXPECT_EQ(fit_window_to_video(state, 1080, 1920, Rect{0, 0, 1000, 563}, env),
            (Rect{341, 0, 658, 563}));
}

// The suggested rectangle is returned in both states, but in full screen the box stays as it was,
// since it describes the window to return to.
TEST(DpiChange, BoxFollowsTheSuggestionExceptInFullScreen) {
  PlacementState state = state_with({1280, 720});
  const Rect suggested{10, 20, 1930, 1100};
  EXPECT_EQ(follow_dpi_change(state, suggested), suggested);
  EXPECT_EQ(state.base, (Size{1920, 1080}));

  state.saved_placement = SavedPlacement{{}, {0, 0, 1280, 720}};
  EXPECT_EQ(follow_dpi_change(state, {0, 0, 640, 360}), (Rect{0, 0, 640, 360}));
  EXPECT_EQ(state.base, (Size{1920, 1080}));

  EXPECT_EQ(overlay_scale_for_dpi(0), std::nullopt);
  EXPECT_EQ(overlay_scale_for_dpi(144), 1.5f);
}

TEST(ToggleFullScreen, RoundTripRestoresTheWindowAndAppliesALaterVideoSize) {
  const PlacementEnvironment env{kDesk, 96};
  PlacementState state = showing_hd_video({1280, 720});
  const Rect windowed{320, 160, 1600, 880};
  const WindowStyle resizable{.resize_borders = true};
  const Rect second_monitor{1920, 0, 3840, 1080};

  // Entering stores the current style and rectangle in the state; leaving reads them back from
  // there.
  const auto entered = toggle_full_screen(state, resizable, windowed, second_monitor);
  ASSERT_TRUE(entered);
  EXPECT_EQ(entered->rect, second_monitor);
  EXPECT_FALSE(entered->style.resize_borders);
  EXPECT_TRUE(entered->raise);
  EXPECT_TRUE(entered->full_screen);
  EXPECT_TRUE(state.full_screen());

  // A new video shape while covering the monitor is only recorded.
  EXPECT_EQ(fit_window_to_video(state, 1080, 1920, second_monitor, env), std::nullopt);

  // Leaving needs no monitor, because the target is the saved rectangle. The rectangle passed in
  // is the full-screen one and must not end up as the restored position.
  const auto left = toggle_full_screen(state, entered->style, second_monitor, std::nullopt);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->rect, windowed);
  EXPECT_EQ(left->style, resizable);
  EXPECT_FALSE(left->raise);
  EXPECT_FALSE(left->full_screen);
  EXPECT_TRUE(left->refit_after);
  EXPECT_FALSE(state.full_screen());

  // This is the refit that refit_after asks for. It uses the portrait size recorded during full
  // screen: 405 x 720 around the restored centre x = 960.
  EXPECT_EQ(fit_window_to_video(state, state.video_width, state.video_height, left->rect, env),
            (Rect{757, 160, 1162, 880}));
}

TEST(ToggleFullScreen, WithoutAMonitorNothingChanges) {
  PlacementState state = state_with({1280, 720});
  EXPECT_EQ(toggle_full_screen(state, {}, {0, 0, 1280, 720}, std::nullopt), std::nullopt);
  EXPECT_FALSE(state.full_screen());
}

// The work area is the part of the monitor inside the given rectangle, and the whole monitor when
// there is no rectangle or no overlap. The nearest monitor is the one with the larger overlap: the
// first window has 420 px of its width on the left and 580 px on the right. Without overlap,
// distance decides, and an empty list gives no monitor.
TEST(MonitorGeometry, WorkAreaAndNearestMonitor) {
  const Rect left{0, 0, 1920, 1080};
  const Rect right{1920, 0, 3840, 1080};
  EXPECT_EQ(monitor_work_area(right, Rect{0, 0, 3840, 1040}), (Rect{1920, 0, 3840, 1040}));
  EXPECT_EQ(monitor_work_area(right, std::nullopt), right);
  EXPECT_EQ(monitor_work_area(right, Rect{0, 0, 1920, 1040}), right);  // no overlap

  const std::vector<Rect> monitors{left, right};
  EXPECT_EQ(nearest_monitor({1500, 100, 2500, 700}, monitors), right);  // mostly on the right
  EXPECT_EQ(nearest_monitor({1000, 100, 2000, 700}, monitors), left);
  EXPECT_EQ(nearest_monitor({4000, 2000, 4100, 2100}, monitors), right);  // off every monitor
  EXPECT_EQ(nearest_monitor({-500, 1200, -100, 1300}, monitors), left);
  EXPECT_EQ(nearest_monitor({0, 0, 10, 10}, {}), std::nullopt);
}

}  // namespace
}  // namespace tandor::engine::viewer
