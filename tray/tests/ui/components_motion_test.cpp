// The components' animations as the window applies them: the logo's aura, the live pulse, the
// home card's entry.

#include <chrono>

#include "tray/src/ui/brand_logo.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/tests/ui/kit_test.hpp"

namespace tandor::tray::test {
namespace {

using namespace std::chrono_literals;

class MotionTest : public KitTest {
 protected:
  MotionTest() { window.resize({400, 400}, 1); }
  // The opacity the frame gave the first child of element `id`.
  float first_child_opacity(const std::string& id) {
    frame();
    const ui::Frame& f = window.last_frame();
    return f.nodes[f.nodes[f.find(id)].children.at(0)].element->style_ref().opacity;
  }
  float logo_aura(bool emphasized, bool animate) {
    view = [=](ui::Window&) { return ui::div().child(brand_logo(76, emphasized, 7, animate).id("logo-box")); };
    return first_child_opacity("logo-box");
  }
};

TEST_F(MotionTest, TheAuraBreathesBetweenItsBoundsOncePerPeriod) {
  struct Case {
    bool emphasized;
    std::chrono::milliseconds period;
    float low, high;
  };
  for (const Case& c : {Case{true, 1600ms, 0.147f, 0.42f}, Case{false, 4800ms, 0.105f, 0.3f}}) {
    SCOPED_TRACE(c.emphasized ? "emphasized" : "calm");
    EXPECT_NEAR(logo_aura(c.emphasized, true), (c.low + c.high) / 2, 1e-3);  // a breath starts midway
    clock.advance(c.period / 4);
    EXPECT_NEAR(logo_aura(c.emphasized, true), c.high, 1e-3);
    clock.advance(c.period / 2);
    EXPECT_NEAR(logo_aura(c.emphasized, true), c.low, 1e-3);
    clock.advance(c.period);  // and again a period later
    EXPECT_NEAR(logo_aura(c.emphasized, true), c.low, 1e-3);
    EXPECT_TRUE(window.last_frame().animating);
    clock.advance(10s);
  }
  EXPECT_NEAR(logo_aura(true, false), 0.294f, 1e-6);
  EXPECT_NEAR(logo_aura(false, false), 0.21f, 1e-6);
  EXPECT_FALSE(window.last_frame().animating);
}

TEST_F(MotionTest, TheLivePulseBreathesOrHoldsStill) {
  view = [](ui::Window&) { return ui::div().id("box").child(live_pulse(false)); };
  EXPECT_FLOAT_EQ(first_child_opacity("box"), 0.7f);
  clock.advance(400ms);
  EXPECT_FLOAT_EQ(first_child_opacity("box"), 0.7f);
  view = [](ui::Window&) { return ui::div().id("box").child(live_pulse(true)); };
  EXPECT_NEAR(first_child_opacity("box"), 0.675f, 1e-3);
  clock.advance(400ms);
  EXPECT_NEAR(first_child_opacity("box"), 1.0f, 1e-3);
}

// Below a list's fold a pulse costs no frames; scrolled into sight, it breathes where it would
// have been had it shown all along.
TEST_F(MotionTest, ALivePulseOutOfSightWantsNoFramesAndScrolledInBreathesOn) {
  ui::ScrollHandle scroll;
  view = [&](ui::Window&) {
    return ui::div().w(100).h(40).flex_col().overflow_y_scroll().track_scroll(scroll)
        .child(ui::div().w(100).h(60).no_shrink())
        .child(ui::div().id("box").child(live_pulse(true)));
  };
  EXPECT_NEAR(first_child_opacity("box"), 0.675f, 1e-3);
  for (int i = 0; i < 25; ++i) {
    clock.advance(16ms);
    window.run_timers();
    EXPECT_FALSE(window.frame_requested()) << "refresh " << i;
  }
  scroll.set_offset({0, -60});
  EXPECT_NEAR(first_child_opacity("box"), 1.0f, 1e-3);
  // At its peak it moves slowly: the next level is a few refreshes away.
  clock.advance(100ms);
  window.run_timers();
  EXPECT_TRUE(window.frame_requested());
}

TEST_F(MotionTest, AHomeCardRisesInOnceAndHoldsItsTexts) {
  view = [](ui::Window&) {
    return ui::div().size_full().flex_col().child(home_card(
        "empty-friends", "No friends yet",
        "Paste a friend's code with Add friend, or share yours with Copy my code. You'll see the moment they go live.",
        std::nullopt));
  };
  EXPECT_FLOAT_EQ(first_child_opacity("empty-friends"), 0.0f);
  const ui::Frame& f = window.last_frame();
  const ui::FrameNode& column = f.nodes[f.nodes[f.find("empty-friends")].children.at(0)];
  EXPECT_EQ(column.children.size(), 3u);  // icon, heading, body: no footer
  EXPECT_LE(column.rect.width, 320);
  clock.advance(300ms);
  EXPECT_FLOAT_EQ(first_child_opacity("empty-friends"), 1.0f);
  EXPECT_FALSE(window.last_frame().animating);
}

TEST_F(MotionTest, AHomeCardTallerThanItsAreaScrollsFromItsTopToItsEnd) {
  std::string body;
  for (int i = 0; i < 60; ++i) body += "friend code ";
  for (const float height : {400.0f, 120.0f}) {
    SCOPED_TRACE(height);
    window.resize({360, height}, 1);
    view = [&](ui::Window&) {
      return ui::div().size_full().flex_col().child(home_card("empty-requests", "No requests right now", body, "Footer"));
    };
    frame();
    clock.advance(1s);
    frame();
    const ui::Frame& f = window.last_frame();
    const ui::FrameNode& area = f.nodes[f.find("empty-requests")];
    const ui::FrameNode& column = f.nodes[area.children.at(0)];
    ASSERT_TRUE(area.scroll);
    const ui::Rect view_box = area.scroll->bounds();
    const float content = column.rect.height;
    if (height > 300) {
      // Short enough: as tall as the area, nothing to scroll.
      EXPECT_NEAR(content, view_box.height, 0.5f);
      EXPECT_EQ(area.scroll->max_offset().height, 0);
      continue;
    }
    ASSERT_GT(content, view_box.height);
    // Taller: at rest its top is the area's top; scrolled to the end its bottom is in view.
    EXPECT_NEAR(column.rect.y, view_box.y, 0.5f);
    ui::ScrollHandle handle = *area.scroll;
    handle.set_offset({0, -handle.max_offset().height});
    frame();
    const ui::Frame& moved = window.last_frame();
    const ui::FrameNode& scrolled = moved.nodes[moved.nodes[moved.find("empty-requests")].children.at(0)];
    EXPECT_NEAR(scrolled.rect.bottom(), view_box.bottom(), 0.5f);
    EXPECT_NEAR(handle.max_offset().height, content - view_box.height, 0.5f);
  }
}

}  // namespace
}  // namespace tandor::tray::test
