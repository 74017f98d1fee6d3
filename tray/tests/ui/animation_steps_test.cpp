// The animation steps and easings, and the edge auto-scroll step.

#include <gtest/gtest.h>

#include "tray/src/ui/animation_steps.hpp"
#include "tray/src/ui/hover_wash/drag_edge_autoscroll.hpp"

namespace tandor::tray {
namespace {

TEST(Easings, EaseOutQuintAndBreathing) {
  EXPECT_EQ(ease_out_quint(0), 0.0f);
  EXPECT_EQ(ease_out_quint(1), 1.0f);
  EXPECT_NEAR(ease_out_quint(0.5f), 1 - 1.0f / 32, 1e-6);
  EXPECT_NEAR(breathe_value(0, 0.55f, 0.45f), 0.775f, 1e-6);
  EXPECT_NEAR(breathe_value(0.25f, 0.55f, 0.45f), 1.0f, 1e-6);
  EXPECT_NEAR(breathe_value(0.75f, 0.55f, 0.45f), 0.55f, 1e-6);
  for (int i = 0; i <= 1000; ++i) {
    const float v = breathe_value(static_cast<float>(i) / 1000, 0.55f, 0.45f);
    EXPECT_GE(v, 0.55f - 1e-6f);
    EXPECT_LE(v, 1.0f + 1e-6f);
  }
}

// Applies a step to a style that already has a background, so a step that resets or overwrites
// unrelated properties is caught in every case that uses this helper.
ui::Style stepped(const ui::AnimationStep& step, float t) {
  ui::Style s;
  s.background = ui::Color::rgb(0x123456);
  step(s, t);
  EXPECT_EQ(s.background, ui::Fill(ui::Color::rgb(0x123456)));  // untouched
  return s;
}

TEST(Steps, EndsAreTheRestingElementAndStartsTheFullOffset) {
  EXPECT_EQ(stepped(fade_slide_up, 0).opacity, 0.0f);
  EXPECT_EQ(stepped(fade_slide_up, 0).layout.inset.top, ui::px(6));
  EXPECT_EQ(stepped(fade_slide_up, 1).opacity, 1.0f);
  EXPECT_EQ(stepped(fade_slide_up, 1).layout.inset.top, ui::px(0));
  EXPECT_EQ(stepped(fade_slide_in(-18), 0).layout.inset.left, ui::px(-18));
  EXPECT_EQ(stepped(fade_slide_in_8, 0.5f).layout.inset.left, ui::px(4));
  EXPECT_EQ(stepped(fade_toggle(false), 1).opacity, 0.0f);
  EXPECT_EQ(stepped(fade_toggle(true), 1).opacity, 1.0f);
  EXPECT_FLOAT_EQ(stepped(fade_scaled(0.42f), 0.5f).opacity, 0.21f);
  EXPECT_FLOAT_EQ(stepped(fade_between(0.2f, 1.0f), 0.5f).opacity, 0.6f);
  EXPECT_EQ(stepped(grow_width, 0.25f).layout.width, ui::percent(25));
  // Ends at slot 1: 1 × 18 + 3 = 21 px.
  EXPECT_EQ(stepped(slide_left_px(0, 1, 18, 3), 1).layout.inset.left, ui::px(21));
  EXPECT_EQ(stepped(slide_left_fraction(2, 2, 4), 0.3f).layout.inset.left, ui::percent(50));
  // Halfway from slot 0 to slot 2 is slot 1 of 4, so 25 percent.
  EXPECT_EQ(stepped(slide_left_fraction(0, 2, 4), 0.5f).layout.inset.left, ui::percent(25));
  EXPECT_EQ(staggered_entry(0), std::chrono::milliseconds(220));
  // Nine places later adds 360 ms to the first entry's 220.
  EXPECT_EQ(staggered_entry(9), std::chrono::milliseconds(580));
}

// Equal ids mean the row is hovering over itself, so its style must stay at the defaults.
TEST(Steps, FriendDropTargetLeavesTheDraggedRowAlone) {
  ui::Style own;
  friend_drop_target_look(own, "ana", "ana");
  EXPECT_EQ(own.background, ui::Fill{});
  ui::Style other;
  friend_drop_target_look(other, "ana", "bo");
  EXPECT_EQ(other.background, ui::Fill(ui::Color::rgb(0x232327)));
  EXPECT_EQ(other.border_color, ui::Color::rgb(0xFF5A1F));
}

// Offsets run from 0 at the top to -max at the end, and one step is 12 px: -50 becomes -38 or -62.
// From -495 a full step would reach -507, so it stops at -500. When no movement is possible the
// result is empty, not the unchanged offset. In the 50 px list the pointer is 25 px from both
// edges, inside both zones, and the top one wins.
TEST(DragEdgeAutoscroll, Cases) {
  const ui::Rect list{0, 100, 200, 300};
  struct Case {
    const char* what;
    ui::Rect bounds;
    float offset;
    float max;
    ui::Point pointer;
    std::optional<float> expected;
  };
  const Case cases[] = {
      {"5 px above the top, inside the band", list, -50, 500, {50, 95}, -38},
      {"10 px above the top", list, -50, 500, {50, 90}, std::nullopt},
      {"exactly 28 px below the top is not the zone", list, -50, 500, {50, 128}, std::nullopt},
      {"near the top scrolls up", list, -50, 500, {50, 110}, -38},
      {"already at the top", list, 0, 500, {50, 110}, std::nullopt},
      {"near the bottom scrolls down", list, -50, 500, {50, 390}, -62},
      {"down to the end, no further", list, -495, 500, {50, 390}, -500},
      {"at the end already", list, -500, 500, {50, 390}, std::nullopt},
      {"beside the list", list, -50, 500, {201, 110}, std::nullopt},
      {"a list under 56 px scrolls up from both zones", {0, 100, 200, 50}, -50, 500, {50, 125}, -38},
  };
  for (const Case& c : cases) EXPECT_EQ(edge_autoscroll_offset(c.bounds, c.offset, c.max, c.pointer), c.expected) << c.what;
}

}  // namespace
}  // namespace tandor::tray
