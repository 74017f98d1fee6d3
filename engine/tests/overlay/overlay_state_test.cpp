/*
 * Checks the overlay's state without drawing: its starting values, the visibility of the controls
 * over time, and the handling of the watcher roster. `advance_overlay_clock` records activity at a
 * given time, and `controls_visibility` then works out the level for a later moment from that
 * record. The roster tests set a roster and look at what the state keeps, decodes or drops. Each
 * test builds its own state and passes explicit times, so results don't depend on the real clock.
 */
#include "engine/src/overlay/overlay_state.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "common/base64.hpp"

namespace tandor::engine::overlay {
namespace {

using namespace std::chrono_literals;
using signal::message::WatchProfile;
using signal::message::WatchRoster;

const Clock::MonotonicTime kT0{std::chrono::hours(1)};

OverlayState fresh(bool animations = true) { return OverlayState(false, 0, animations, nullptr, kT0); }

TEST(OverlayStateStart, MonitorProfileStartsMutedAndPinnedWithControlsHidden) {
  OverlayState monitor(true, 2, true, nullptr, kT0);
  EXPECT_TRUE(monitor.muted);
  EXPECT_TRUE(monitor.pinned);
  EXPECT_DOUBLE_EQ(monitor.volume, 0.3);
  EXPECT_FLOAT_EQ(controls_visibility(monitor, kT0), 0.0f);
  OverlayState friend_window = fresh();
  EXPECT_FALSE(friend_window.muted);
  EXPECT_FALSE(friend_window.pinned);
}

TEST(OverlayVisibility, FollowsHoldAndFadeOut) {
  struct Case {
    bool animations;
    std::chrono::milliseconds after_activity;
    float expected;
  };
  // Activity long after the start: the fade-in from 0.12 is over after 0.3 s.
  const Case cases[] = {
      {false, 3499ms, 1.0f}, {false, 3500ms, 0.0f}, {true, 1000ms, 1.0f},
      {true, 3500ms, 1.0f},  {true, 3800ms, 0.125f}, {true, 4100ms, 0.0f},
  };
  for (const auto& c : cases) {
    OverlayState state = fresh(c.animations);
    advance_overlay_clock(state, kT0 + 20s);
    EXPECT_NEAR(controls_visibility(state, kT0 + 20s + c.after_activity), c.expected, 1e-4)
        << "animations " << c.animations << " after " << c.after_activity.count() << " ms";
  }
}

TEST(OverlayVisibility, WakingFadesInFromTheCurrentLevel) {
  OverlayState state = fresh();
  advance_overlay_clock(state, kT0);
  EXPECT_FLOAT_EQ(state.fade_in_from, 0.12f);
  EXPECT_NEAR(controls_visibility(state, kT0 + 300ms), 1.0f, 1e-6);

  // Halfway down the fade-out (visibility 0.5) the next activity starts from there.
  advance_overlay_clock(state, kT0 + 1s);
  // Inverts the cubic fade-out: the level is 0.5 once 0.6 x (1 - 0.794) = 0.124 s of it have
  // passed, about 3.624 s after the activity.
  const auto half = kT0 + 1s + 3500ms + std::chrono::nanoseconds(static_cast<long>(0.6e9 * (1 - std::cbrt(0.5))));
  advance_overlay_clock(state, half);
  EXPECT_NEAR(state.fade_in_from, 0.5f, 1e-3);
}

TEST(OverlayVisibility, PinnedPanelHoldsLongerAndIsForgottenOnceHidden) {
  OverlayState state = fresh();
  set_overlay_roster(state, WatchRoster{.others = {WatchProfile{.name = "Ada"}}});
  advance_overlay_clock(state, kT0);
  state.roster_pinned = true;
  // Unpinned controls would be gone after 4.1 s.
  EXPECT_FLOAT_EQ(controls_visibility(state, kT0 + 5s), 1.0f);
  EXPECT_LT(controls_visibility(state, kT0 + 6500ms), 1.0f);
  // The pin is dropped by the next activity after the panel has faded out, so waking the controls
  // doesn't bring the panel back.
  advance_overlay_clock(state, kT0 + 20s);
  EXPECT_FALSE(state.roster_pinned);
}

// 2304 bytes are 24 x 24 pixels of four bytes. Being a multiple of three, they encode to 3072
// characters without padding.
std::string avatar_text(std::uint8_t value, std::size_t bytes = 2304) {
  std::vector<std::uint8_t> pixels(bytes, value);
  return encode_base64(pixels);
}

TEST(OverlayRoster, KeepsFifteenAndIgnoresAnUnchangedRoster) {
  OverlayState state = fresh();
  WatchRoster roster;
  for (int i = 0; i < 20; ++i) roster.others.push_back(WatchProfile{.name = "w" + std::to_string(i)});
  set_overlay_roster(state, roster);
  ASSERT_EQ(state.roster->others.size(), 15u);
  EXPECT_EQ(state.roster_avatars.size(), 15u);
  // Cleared by hand so that the second call would show if it marked the picture stale. It passes
  // all twenty watchers again, so the comparison has to hold although only fifteen were kept.
  state.composition_stale = false;
  set_overlay_roster(state, roster);
  EXPECT_FALSE(state.composition_stale);
}

TEST(OverlayRoster, DecodesOnlyWholePicturesAndMasksThemToADisc) {
  auto good = decode_roster_avatar(avatar_text(200));
  ASSERT_TRUE(good);
  EXPECT_EQ((*good)[(12 * 24 + 12) * 4 + 3], 200);  // the centre keeps its alpha
  // Colour is multiplied by alpha, with 127 added to round: 40127 / 255 gives 157.
  EXPECT_EQ((*good)[(12 * 24 + 12) * 4], (200 * 200 + 127) / 255);
  EXPECT_EQ((*good)[3], 0);  // a corner lies outside the disc
  std::string text = avatar_text(200);
  EXPECT_FALSE(decode_roster_avatar(text.substr(0, 3071)));
  EXPECT_FALSE(decode_roster_avatar(text + "A"));
  EXPECT_FALSE(decode_roster_avatar(std::string(3072, '*')));
  // 2303 bytes already fill 3072 characters with one of padding, so the extra group makes the text
  // too long and leaves padding in its middle.
  EXPECT_FALSE(decode_roster_avatar(avatar_text(1, 2303) + "AAAA"));
}

TEST(OverlayRoster, AnEmptyRosterDropsItsControlsAndPendingRequest) {
  OverlayState state = fresh();
  // One watcher without a profile still makes the roster non-empty.
  set_overlay_roster(state, WatchRoster{.others = {std::nullopt}, .can_share_profile = true});
  state.roster_pinned = true;
  state.profile_share_request = true;
  state.hovered_control = ControlKind::RosterChip;
  // Roster controls alternate with others, so the check also covers the order of those that
  // remain.
  state.controls = {{0, 0, 1, 1, ControlKind::Speaker}, {0, 0, 1, 1, ControlKind::RosterChip},
                    {0, 0, 1, 1, ControlKind::Close}, {0, 0, 1, 1, ControlKind::WatcherPanel}};
  set_overlay_roster(state, WatchRoster{});
  EXPECT_FALSE(state.roster_pinned);
  EXPECT_FALSE(state.profile_share_request);
  EXPECT_FALSE(state.hovered_control);
  ASSERT_EQ(state.controls.size(), 2u);
  EXPECT_EQ(state.controls[0].kind, ControlKind::Speaker);
  EXPECT_EQ(state.controls[1].kind, ControlKind::Close);
}

}  // namespace
}  // namespace tandor::engine::overlay
