// The hover wash through a window: fades keyed by element id, the recorded state across frames,
// the switch without animations, and ids shared by two elements.

#include <chrono>

#include "tray/src/ui/animation_steps.hpp"
#include "tray/src/ui/buttons.hpp"
#include "tray/src/ui/hover_wash/hover_wash.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/tests/ui/kit_test.hpp"

namespace tandor::tray::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kGround = 0x000000;

class HoverWashTest : public KitTest {
 protected:
  HoverWashTest() {
    window.resize({300, 60}, 1);
    view = [this](ui::Window& w) {
      return ui::div().size_full().bg(palette::color(kGround)).flex_row().gap(10).p(10)
          .child(text_button(w, id_, "One"))
          .child(ui::div().w(60).h(30).child(hover_wash_outline(w, ui::div().size_full(), id_, palette::kWash)));
    };
  }
  std::uint32_t wash_colour() { return colour_near_corner(frame(), id_ + "-wash", 4); }
  void enter() {
    window.pointer_moved(center(id_));
    frame();
  }
  void leave() {
    window.pointer_moved({295, 55});
    frame();
  }
  // Each test its own id: the hover table lives as long as the thread.
  std::string id_ = std::string("wash-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(HoverWashTest, NeverHoveredIsTransparentAndHasNoRecord) {
  EXPECT_EQ(wash_colour(), kGround);
  EXPECT_FALSE(hover_wash_state(id_));
}

TEST_F(HoverWashTest, EnteringFadesInAndLeavingFadesOut) {
  frame();
  enter();
  ASSERT_TRUE(hover_wash_state(id_));
  EXPECT_TRUE(hover_wash_state(id_)->hovered);
  EXPECT_EQ(hover_wash_state(id_)->generation, 0u);
  EXPECT_EQ(wash_colour(), kGround);  // the fade starts from nothing
  clock.advance(70ms);
  const std::uint32_t midway = wash_colour();
  EXPECT_NE(midway, kGround);
  EXPECT_NE(midway, palette::kWash);
  clock.advance(300ms);
  EXPECT_EQ(wash_colour(), palette::kWash);
  leave();
  EXPECT_EQ(hover_wash_state(id_)->generation, 1u);
  EXPECT_EQ(wash_colour(), palette::kWash);
  clock.advance(1s);
  EXPECT_EQ(wash_colour(), kGround);
}

TEST_F(HoverWashTest, AFirstRenderLateAfterTheChangeShowsTheEndStateOnlyPastTwiceTheStep) {
  record_hover_change(id_, true, clock.monotonic_now());
  clock.advance(300ms);  // past 2 × 140 ms: static
  EXPECT_EQ(wash_colour(), palette::kWash);
  EXPECT_FALSE(window.last_frame().animating);
  record_hover_change(id_, false, clock.monotonic_now());
  clock.advance(300ms);  // below 2 × 280 ms: a fade-out starts now
  EXPECT_EQ(wash_colour(), palette::kWash);
  EXPECT_TRUE(window.last_frame().animating);
}

TEST_F(HoverWashTest, WithoutAnimationsTheWashSwitchesAtOnce) {
  platform::override_animation_setting(false);
  frame();
  enter();
  EXPECT_EQ(wash_colour(), palette::kWash);
  leave();
  EXPECT_EQ(wash_colour(), kGround);
}

TEST_F(HoverWashTest, TwoElementsWithOneIdShareOneState) {
  frame();
  enter();
  clock.advance(1s);
  QImage img = frame();
  // Only the first is under the pointer, yet both show the wash.
  int washed = 0;
  for (const ui::FrameNode& n : window.last_frame().nodes) {
    if (n.element->element_id() != id_ + "-wash") continue;
    washed += rgb_at(img, n.rect.x + 4, n.rect.y + 4) == palette::kWash;
  }
  EXPECT_EQ(washed, 2);
}

// Frames that only move animations on do not ask the view, so they must not count as trees that
// left a wash out: the lit wash lasts through them, and goes only once a built tree lacks it.
TEST_F(HoverWashTest, AnimationFramesKeepTheLitWashAndATreeWithoutTheControlDropsIt) {
  bool shown = true;
  view = [&](ui::Window& w) {
    ui::Element row = ui::div().size_full().bg(palette::color(kGround)).flex_row().gap(10).p(10);
    if (shown) row.child(ui::div().w(60).h(30).child(hover_wash_outline(w, ui::div().size_full(), id_, palette::kWash)));
    // Another wash keeps the table swept on every tree; the pulse keeps frames coming between trees.
    row.child(ui::div().w(60).h(30).child(hover_wash_outline(w, ui::div().size_full(), id_ + "-other", palette::kWash)));
    row.child(ui::div().w(20).h(20).bg(palette::color(palette::kWash))
                  .animate(breathing(id_ + "-pulse", 2s, 0.2f, 0.8f), [](ui::Style& s, float t) { s.opacity = t; }));
    return row;
  };
  auto animation_frames = [&](int count) {
    const std::uint64_t trees = window.tree_number();
    for (int i = 0; i < count; ++i) {
      clock.advance(16ms);
      window.prepare_frame();
    }
    ASSERT_EQ(window.tree_number(), trees) << "the frames built trees";
  };
  frame();
  enter();
  animation_frames(40);
  EXPECT_EQ(colour_near_corner(window.picture(), id_ + "-wash", 4), palette::kWash);
  window.request_redraw();
  window.prepare_frame();
  ASSERT_TRUE(hover_wash_state(id_));
  EXPECT_TRUE(hover_wash_state(id_)->hovered);
  EXPECT_EQ(colour_near_corner(window.picture(), id_ + "-wash", 4), palette::kWash);

  // The control goes while under the pointer, so it never hears the pointer leave.
  shown = false;
  window.request_redraw();
  window.prepare_frame();
  window.prepare_frame();  // the tree the hover change asks for
  animation_frames(20);
  window.pointer_moved({295, 55});
  window.prepare_frame();
  shown = true;
  window.request_redraw();
  window.prepare_frame();
  EXPECT_FALSE(hover_wash_state(id_));
  EXPECT_EQ(colour_near_corner(window.picture(), id_ + "-wash", 4), kGround);
}

}  // namespace
}  // namespace tandor::tray::test
