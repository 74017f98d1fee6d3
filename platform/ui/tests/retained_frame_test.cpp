// Frames that do not ask the view again: an animation styles the last tree anew, a custom element
// paints itself again alone, and the listeners a painter registers last as long as its painting.
#include <chrono>

#include "platform/ui/painter.hpp"
#include "platform/ui/tests/ui_fixture.hpp"

namespace tandor::ui::test {
namespace {

using namespace std::chrono_literals;

class RetainedFrameTest : public UiFixture {
 protected:
  RetainedFrameTest() { shown.fill(Qt::transparent); }
  // The frame that is due, drawn where it changed onto what was shown before.
  QImage next_frame() {
    const QRegion changed = window.prepare_frame();
    QPainter painter(&shown);
    window.present(painter, changed);
    return shown;
  }
  QImage shown{200, 100, QImage::Format_ARGB32_Premultiplied};
  int views = 0;
};

TEST_F(RetainedFrameTest, AnAnimationRunsOnTheLastTreeAndTheViewIsAskedOnlyForARedraw) {
  float width = 40;
  view = [&](Window&) {
    ++views;
    return div().size_full().bg(Color::rgb(0x000000)).flex_row().child(
        div().id("box").w(width).h(40).bg(Color::rgb(0xffffff)).animate({"fade", 100ms, false, {}}, [](Style& s, float t) {
          s.opacity = t;
          s.layout.width = px(40 + 40 * t);
        }));
  };
  EXPECT_EQ(qRed(next_frame().pixel(20, 20)), 0);
  clock.advance(50ms);
  ASSERT_TRUE(window.frame_requested());
  const QImage half = next_frame();
  EXPECT_NEAR(qRed(half.pixel(20, 20)), 128, 2);
  EXPECT_EQ(window.bounds_of("box")->width, 60);  // laid out again for the step's width
  EXPECT_NEAR(qRed(half.pixel(59, 20)), 128, 2);
  clock.advance(60ms);
  EXPECT_EQ(qRed(next_frame().pixel(79, 20)), 255);
  EXPECT_EQ(views, 1);
  // Finished: no frame is wanted until something changes, and then the view is asked.
  EXPECT_FALSE(window.frame_requested());
  const int updates = host.updates;
  window.request_redraw();
  EXPECT_GT(host.updates, updates);
  width = 10;
  next_frame();
  EXPECT_EQ(views, 2);
}

TEST_F(RetainedFrameTest, ARepeatingAnimationKeepsAskingForFramesWithoutTheView) {
  view = [&](Window&) {
    ++views;
    return div().size_full().child(div().size(40).bg(Color::rgb(0xffffff)).animate(
        {"pulse", 1600ms, true, {}}, [](Style& s, float t) { s.opacity = t; }));
  };
  next_frame();
  for (int i = 0; i < 5; ++i) {
    const int updates = host.updates;
    clock.advance(16ms);
    next_frame();
    EXPECT_GT(host.updates, updates);
  }
  EXPECT_EQ(views, 1);
}

TEST_F(RetainedFrameTest, ACustomElementPaintsAgainAloneAndItsListenersLastAsLongAsItsPainting) {
  int paints = 0;
  int presses = 0;
  bool shown_field = true;
  ElementKey field = 0;
  view = [&](Window&) {
    ++views;
    Element root = div().size_full();
    if (shown_field) {
      root.child(custom([&](Rect b, std::any&, PaintContext& ctx) {
                   ++paints;
                   field = ctx.element();
                   ctx.window().on_mouse_down(Phase::Capture, [&presses](MouseEvent&, Window&) { ++presses; });
                   ctx.fill_quad(b, Color::rgb(0x00ff00));
                 }).size(20));
    }
    return root;
  };
  next_frame();
  EXPECT_EQ(paints, 1);
  for (int i = 0; i < 3; ++i) {
    window.request_repaint(field);
    EXPECT_TRUE(window.frame_requested());
    next_frame();
  }
  EXPECT_EQ(paints, 4);
  EXPECT_EQ(views, 1);
  EXPECT_FALSE(window.frame_requested());
  window.mouse_pressed({150, 50}, MouseButton::Left);
  EXPECT_EQ(presses, 1);  // registered on every paint, heard once
  shown_field = false;
  window.request_redraw();
  next_frame();
  window.mouse_pressed({150, 50}, MouseButton::Left);
  EXPECT_EQ(presses, 1);  // gone with the element
}

}  // namespace
}  // namespace tandor::ui::test
