/*
 * Checks how pointer and key input on the viewer window turns into overlay changes and effects for
 * the window to carry out. A window point is mapped into the letterboxed frame, matched against
 * the control rectangles there, and then either changes the overlay state directly or returns an
 * effect such as closing. The fixture shares one overlay state and one manual clock between these
 * calls, because visibility depends on the time since the last activity. Plain functions for
 * double clicks, keys and resize borders are checked with tables.
 */
#include "engine/src/viewer/window/window_hit_test.hpp"

#include <gtest/gtest.h>

#include "engine/src/viewer/stage_tracker.hpp"

namespace tandor::engine::viewer {
namespace {

using namespace std::chrono_literals;
using overlay::ControlKind;
using overlay::ControlRect;

// The same size as the fixture's frame, so window and frame coordinates are equal until a test
// changes the frame width.
constexpr Size kClient{1280, 720};

// A 1280 x 720 frame shown 1:1, with a hand-made control bar.
class OverlayInputTest : public ::testing::Test {
 protected:
  OverlayInputTest()
      : state(false, 0, true, std::make_shared<ConnectionStageState>(), clock.monotonic_now()) {
    state.frame_width = 1280;
    state.frame_height = 720;
    // Each entry is x, y, width, height and kind. The order matters where rectangles overlap: the
    // watcher panel covers the profile toggle and stands before it, so it takes the toggle's
    // clicks.
    state.controls = {
        {10, 680, 30, 30, ControlKind::Speaker},     {40, 680, 20, 30, ControlKind::VolumeZone},
        {60, 690, 100, 10, ControlKind::VolumeSlider}, {1160, 680, 30, 30, ControlKind::Pin},
        {1200, 680, 30, 30, ControlKind::FullScreen}, {1240, 680, 30, 30, ControlKind::Close},
        {500, 20, 280, 40, ControlKind::StatusPill},  {20, 20, 60, 30, ControlKind::RosterChip},
        {20, 60, 200, 200, ControlKind::WatcherPanel}, {30, 200, 100, 30, ControlKind::ProfileToggle},
    };
    // Cleared so that a test finding it set knows that the call under test did it.
    state.composition_stale = false;
  }

  // A new state starts with its controls hidden; this brings them up at the current time.
  void show_controls() { advance_overlay_clock(state, clock.monotonic_now()); }
  // Adds one other watcher. Without a roster the panel cannot be pinned, so tests of the chip or
  // the panel call this first.
  void give_roster(bool can_share, bool sharing) {
    signal::message::WatchRoster roster;
    roster.others.push_back(signal::message::WatchProfile{"Bea", nullptr});
    roster.can_share_profile = can_share;
    roster.sharing_profile = sharing;
    state.roster = roster;
  }
  ClickOutcome click(float x, float y, bool surface = false) {
    return overlay_click(state, x, y, kClient, surface, clock.monotonic_now());
  }

  // Must stay declared before state, whose initializer reads the clock: members are built in the
  // order of declaration.
  ManualClock clock;
  overlay::OverlayState state;
};

TEST(WindowToFramePoint, LetterboxesTheFrameIntoTheClientArea) {
  struct Case {
    Size client;
    FrameSize frame;
    float x, y;
    float fx, fy;
  };
  // In the second case the scale is 1000 / 1920, so the picture is 562.5 high and the upper bar
  // (1000 - 562.5) / 2 = 218.75; that y is the frame's row 0. In the third the scale is 0.4, which
  // leaves bars of 300 to the left and right.
  const Case cases[] = {
      {{1280, 720}, {1920, 1080}, 640, 360, 960, 540},
      {{1000, 1000}, {1920, 1080}, 500, 218.75f, 960, 0},  // bars above and below
      {{1000, 400}, {1000, 1000}, 300, 0, 0, 0},           // bars left and right
  };
  for (const Case& c : cases) {
    auto point = window_to_frame_point(c.x, c.y, c.client, c.frame);
    ASSERT_TRUE(point);
    EXPECT_NEAR(point->x, c.fx, 1e-3);
    EXPECT_NEAR(point->y, c.fy, 1e-3);
  }
  // A zero frame or client size has no scale, so there is no point at all. A point in a bar is
  // different: it is returned, with y at about -401 here, and inside_frame has to reject it.
  EXPECT_FALSE(window_to_frame_point(1, 1, {1280, 720}, {0, 1080}));
  EXPECT_FALSE(window_to_frame_point(1, 1, {0, 720}, {1920, 1080}));
  auto above = window_to_frame_point(500, 10, {1000, 1000}, {1920, 1080});
  ASSERT_TRUE(above);
  EXPECT_FALSE(inside_frame(*above, {1920, 1080}));
}

TEST_F(OverlayInputTest, HiddenControlsLeaveOnlyTheBarAndPillClickable) {
  struct Case {
    float x, y;
    bool visible;
    std::optional<ControlKind> kind;
  };
  const Case cases[] = {
      {1250, 690, false, ControlKind::Close},      {1250, 690, true, ControlKind::Close},
      {50, 30, false, std::nullopt},               {50, 30, true, ControlKind::RosterChip},
      {100, 100, false, std::nullopt},             {600, 40, false, ControlKind::StatusPill},
      {40, 210, true, ControlKind::WatcherPanel},  // first rectangle wins over the toggle below it
      {640, 360, true, std::nullopt},
      {1270, 710, true, ControlKind::Close},       // edges belong to the rectangle
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(control_at(state.controls, {c.x, c.y}, c.visible), c.kind);
  }
}

// The zone spans x 40 to 60, the gap between the speaker and the slider. It counts when the
// previous hover was one of those two, so the pointer can cross from one to the other without
// losing the volume control, while entering from elsewhere does not open it.
TEST_F(OverlayInputTest, VolumeZoneOpensOnlyFromTheSpeakerOrSlider) {
  const FramePoint zone{50, 690};
  EXPECT_EQ(hover_control(state.controls, zone, true, std::nullopt), std::nullopt);
  EXPECT_EQ(hover_control(state.controls, zone, true, ControlKind::Pin), std::nullopt);
  EXPECT_EQ(hover_control(state.controls, zone, true, ControlKind::Speaker), ControlKind::VolumeZone);
  EXPECT_EQ(hover_control(state.controls, zone, true, ControlKind::VolumeSlider), ControlKind::VolumeZone);
}

TEST_F(OverlayInputTest, HoverWakesTheControlsAndTellsButtonsFromDragAreas) {
  EXPECT_TRUE(update_overlay_hover(state, 20, 690, kClient, clock.monotonic_now()));
  EXPECT_EQ(state.hovered_control, ControlKind::Speaker);
  EXPECT_EQ(state.last_activity, clock.monotonic_now());
  EXPECT_FALSE(update_overlay_hover(state, 600, 40, kClient, clock.monotonic_now()));  // the pill drags
  EXPECT_EQ(state.hovered_control, ControlKind::StatusPill);
  EXPECT_FALSE(update_overlay_hover(state, 640, 360, kClient, clock.monotonic_now()));
  EXPECT_EQ(state.hovered_control, std::nullopt);
  // Without a frame size the hover stays as it was.
  state.hovered_control = ControlKind::Pin;
  state.frame_width = 0;
  // A frame width of 0 gives no frame point, so the hover cannot be worked out again and the Pin
  // set above survives.
  EXPECT_TRUE(update_overlay_hover(state, 640, 360, kClient, clock.monotonic_now()));
  EXPECT_EQ(state.hovered_control, ControlKind::Pin);
}

TEST_F(OverlayInputTest, ClicksActOnTheirControls) {
  // Muting happens in the state itself, so the outcome is the empty one. The bar reacts although
  // no test step has shown the controls.
  EXPECT_EQ(click(20, 690), ClickOutcome{});
  EXPECT_TRUE(state.muted);
  EXPECT_TRUE(state.composition_stale);

  // The outcome carries the wanted value, the opposite of the current pinned flag.
  EXPECT_EQ(click(1170, 690), (ClickOutcome{ClickEffect::SetAlwaysOnTop, true}));
  EXPECT_FALSE(state.pinned);  // the window changes it once the native call worked
  EXPECT_EQ(click(1210, 690).effect, ClickEffect::ToggleFullScreen);
  EXPECT_EQ(click(1250, 690).effect, ClickEffect::Close);

  EXPECT_EQ(click(85, 695).effect, ClickEffect::CaptureVolume);
  // The slider starts at 60 and is 100 wide, so x 85 gives (85 - 60) / 100 = 0.25. Setting a
  // volume also lifts the mute from the first click.
  EXPECT_DOUBLE_EQ(state.volume, 0.25);
  EXPECT_FALSE(state.muted);
  EXPECT_TRUE(state.volume_dragging);
  // Nothing else reacts while the slider is held.
  EXPECT_EQ(click(1250, 690), ClickOutcome{});
}

TEST_F(OverlayInputTest, ClosingWorksWhileHiddenButThePanelDoesNot) {
  ASSERT_FALSE(overlay_controls_visible(state, clock.monotonic_now()));
  give_roster(false, false);
  EXPECT_EQ(click(1250, 690).effect, ClickEffect::Close);
  // Ten seconds is longer than the hold and the fade together, so the controls are hidden again
  // after the click above.
  state.last_activity = clock.monotonic_now() - 10s;
  EXPECT_EQ(click(50, 30), ClickOutcome{});
  EXPECT_FALSE(state.roster_pinned);
  // The click itself woke the controls; now the chip answers.
  click(50, 30);
  EXPECT_TRUE(state.roster_pinned);
}

TEST_F(OverlayInputTest, SurfaceAndLetterboxClicksDoNothing) {
  show_controls();
  EXPECT_EQ(click(1250, 690, /*surface=*/true), ClickOutcome{});
  state.frame_width = 1920;  // 1920 x 720 letterboxed: bars above and below
  // Without this step the new activity time could equal the old one, and the strict comparison
  // below would fail.
  clock.advance(10s);
  const auto before = state.last_activity;
  // At a scale of 1280 / 1920 the frame is 480 high, which leaves bars of 120; y 10 is in the
  // upper one.
  EXPECT_EQ(click(640, 10), ClickOutcome{});
  EXPECT_GT(state.last_activity, before);  // still counts as activity
}

TEST_F(OverlayInputTest, ProfileToggleNeedsAnOpenPanelAndNoPendingRequest) {
  // Index 8 is the watcher panel. While it is listed, a click at (40, 215) would find it before
  // the toggle.
  state.controls.erase(state.controls.begin() + 8);  // no watcher panel over the toggle
  show_controls();
  give_roster(true, false);
  click(40, 215);
  EXPECT_EQ(state.profile_share_request, std::nullopt);  // the panel is closed
  state.roster_pinned = true;
  click(40, 215);
  // The request asks for the opposite of the current sharing state: not sharing becomes true.
  EXPECT_EQ(state.profile_share_request, true);
  state.roster->sharing_profile = true;
  click(40, 215);
  // Sharing is now on, so a second request would be false. The value staying true shows that the
  // pending one was not overwritten.
  EXPECT_EQ(state.profile_share_request, true);  // one request at a time
}

TEST_F(OverlayInputTest, VolumeDragClampsAtBothEnds) {
  // The default volume of 0.3 survives, because moves count just while volume_dragging is set.
  set_volume_from_drag(state, 100, clock.monotonic_now());
  EXPECT_DOUBLE_EQ(state.volume, 0.3);  // not dragging
  state.volume_dragging = true;
  state.muted = true;
  set_volume_from_drag(state, -500, clock.monotonic_now());
  EXPECT_DOUBLE_EQ(state.volume, 0.0);
  EXPECT_FALSE(state.muted);
  set_volume_from_drag(state, 5000, clock.monotonic_now());
  EXPECT_DOUBLE_EQ(state.volume, 1.0);
  // Coming back from beyond the end gives the plain position again, (110 - 60) / 100, as the
  // volume follows the pointer and not the sum of its moves.
  set_volume_from_drag(state, 110, clock.monotonic_now());
  EXPECT_DOUBLE_EQ(state.volume, 0.5);
}

TEST_F(OverlayInputTest, EndingADragLetsTheControlsRecomposeAndHide) {
  EXPECT_FALSE(end_volume_drag(state));
  EXPECT_FALSE(state.composition_stale);
  state.volume_dragging = true;
  // An hour is far beyond the hold time, so nothing but the drag can keep the controls up. The
  // same question after the drag has ended gives false.
  EXPECT_TRUE(overlay_controls_visible(state, clock.monotonic_now() + 1h));  // a drag holds them up
  EXPECT_TRUE(end_volume_drag(state));
  EXPECT_FALSE(state.volume_dragging);
  EXPECT_TRUE(state.composition_stale);
  EXPECT_FALSE(overlay_controls_visible(state, clock.monotonic_now() + 1h));
}

TEST(DoubleClick, TheSecondPressOnAControlIsPartOfTheFirst) {
  const Clock::MonotonicTime t0{std::chrono::hours(5)};
  const ControlPress first{{100, 100}, t0};
  struct Case {
    const char* what;
    std::optional<ControlPress> previous;
    ControlPress press;
    bool completes;
  };
  // Both limits are inclusive, and the distance is taken per axis: (104, 104) is 4 away on each
  // and still counts, though it is about 5.7 away in a straight line. Five on a single axis is too
  // far.
  const Case cases[] = {
      {"no press before", std::nullopt, first, false},
      {"quickly, in place", first, {{102, 97}, t0 + 250ms}, true},
      {"at the limit", first, {{104, 104}, t0 + 400ms}, true},
      {"too late", first, {{100, 100}, t0 + 401ms}, false},
      {"elsewhere", first, {{105, 100}, t0 + 100ms}, false},
      {"a clock that went back", first, {{100, 100}, t0 - 10ms}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(completes_double_click(c.previous, c.press, 400ms, 4), c.completes) << c.what;
}

TEST_F(OverlayInputTest, RosterPinNeedsARosterAndNoSurface) {
  EXPECT_FALSE(toggle_roster_pinned(state, false, clock.monotonic_now()));
  give_roster(false, false);
  EXPECT_FALSE(toggle_roster_pinned(state, /*surface=*/true, clock.monotonic_now()));
  EXPECT_TRUE(toggle_roster_pinned(state, false, clock.monotonic_now()));
  EXPECT_TRUE(state.roster_pinned);
  // Hover state is set by hand to show that unpinning clears it too; a leftover hover or leave
  // time would otherwise outlive the pin.
  state.roster_hovered = true;
  state.roster_hover_left_at = clock.monotonic_now();
  EXPECT_TRUE(toggle_roster_pinned(state, false, clock.monotonic_now()));
  EXPECT_FALSE(state.roster_pinned);
  EXPECT_FALSE(state.roster_hovered);
  EXPECT_FALSE(state.roster_hover_left_at);
}

TEST_F(OverlayInputTest, CursorHidesWithTheControls) {
  // The connection surface keeps the cursor even while the controls are hidden; the same moment
  // without the surface hides it.
  EXPECT_TRUE(keep_cursor_visible(state, /*surface=*/true, clock.monotonic_now()));
  EXPECT_FALSE(keep_cursor_visible(state, false, clock.monotonic_now()));
  show_controls();
  EXPECT_TRUE(keep_cursor_visible(state, false, clock.monotonic_now()));
  clock.advance(4099ms);  // hold 3.5 s plus the 0.6 s fade
  EXPECT_TRUE(keep_cursor_visible(state, false, clock.monotonic_now()));
  clock.advance(1ms);
  EXPECT_FALSE(keep_cursor_visible(state, false, clock.monotonic_now()));
  state.animations_enabled = false;
  // With animations off there is no fade, so the hold ends at exactly 3.5 s instead of 4.1 s.
  state.last_activity = clock.monotonic_now() - 3500ms;
  EXPECT_FALSE(keep_cursor_visible(state, false, clock.monotonic_now()));
}

// A held key sends repeats. If they counted, F11 would flip the mode back and forth, and holding
// Escape to leave full screen would go on to close the window.
TEST(KeyEffect, EscapeLeavesFullScreenBeforeClosingAndRepeatsAreIgnored) {
  struct Case {
    Key key;
    bool repeated;
    bool full_screen;
    KeyEffect effect;
  };
  const Case cases[] = {
      {Key::Escape, false, true, KeyEffect::ToggleFullScreen}, {Key::Escape, false, false, KeyEffect::Close},
      {Key::Escape, true, false, KeyEffect::Nothing},          {Key::F11, false, false, KeyEffect::ToggleFullScreen},
      {Key::F11, true, true, KeyEffect::Nothing},              {Key::W, false, false, KeyEffect::ToggleRosterPinned},
      {Key::W, true, false, KeyEffect::Nothing},               {Key::Other, false, false, KeyEffect::Nothing},
  };
  for (const Case& c : cases) EXPECT_EQ(key_effect(c.key, c.repeated, c.full_screen), c.effect);
}

TEST(ResizeEdge, BordersAroundTheWindowExceptInFullScreen) {
  const Size client{800, 600};
  struct Case {
    std::int32_t x, y;
    std::optional<ResizeEdge> edge;
  };
  // With a border of 8 in an 800 x 600 client, the left edge covers x 0 to 7 and the right 792 to
  // 799, and likewise 0 to 7 and 592 to 599 down. So (8, 8) and (791, 591) are the first points
  // inside, and x 800 is already outside the client. Where two borders meet, the corner wins.
  const Case cases[] = {
      {0, 0, ResizeEdge::TopLeft},       {7, 300, ResizeEdge::Left},      {3, 599, ResizeEdge::BottomLeft},
      {799, 0, ResizeEdge::TopRight},    {792, 300, ResizeEdge::Right},   {795, 595, ResizeEdge::BottomRight},
      {400, 2, ResizeEdge::Top},         {400, 592, ResizeEdge::Bottom},  {8, 8, std::nullopt},
      {791, 591, std::nullopt},          {800, 300, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(resize_edge_at(c.x, c.y, client, 8, false), c.edge);
  }
  EXPECT_EQ(resize_edge_at(0, 0, client, 8, /*full_screen=*/true), std::nullopt);
  // The border grows with the DPI, 8 * 144 / 96 = 12, but does not shrink below 8: 72 DPI would
  // otherwise give 6.
  EXPECT_EQ(resize_border_for_dpi(72), 8);
  EXPECT_EQ(resize_border_for_dpi(144), 12);
}

}  // namespace
}  // namespace tandor::engine::viewer
