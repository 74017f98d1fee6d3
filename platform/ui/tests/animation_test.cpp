// Named animations keep their progress by id across rebuilds; one-shot timers run on the UI
// thread in due order. Time comes from a manual clock.
#include <QPainter>
#include <chrono>

#include "platform/ui/tests/ui_fixture.hpp"

namespace tandor::ui::test {
namespace {

using namespace std::chrono_literals;
using AnimationTest = UiFixture;

AnimationStep fade() {
  return [](Style& s, float t) { s.opacity = t; };
}

TEST_F(AnimationTest, ProgressIsKeptByIdAndRestartsWhenTheIdChanges) {
  std::string id = "card-in-0";
  bool shown = true;
  view = [&](Window&) {
    Element root = div().size_full().bg(Color::rgb(0x000000));
    if (shown) root.child(div().size(40).bg(Color::rgb(0xffffff)).animate({id, 100ms, false, {}}, fade()));
    return root;
  };
  auto level = [&] { return qRed(frame().pixel(20, 20)); };
  EXPECT_EQ(level(), 0);
  EXPECT_TRUE(window.frame_requested());
  clock.advance(50ms);
  EXPECT_NEAR(level(), 128, 2);  // rebuilt from scratch, yet half way
  clock.advance(60ms);
  EXPECT_EQ(level(), 255);
  EXPECT_FALSE(window.frame_requested());  // done: no more frames asked for
  clock.advance(10ms);
  EXPECT_EQ(level(), 255);  // a one-shot animation rests at its end
  id = "card-in-1";
  EXPECT_EQ(level(), 0);  // a new id plays again
  clock.advance(100ms);
  EXPECT_EQ(level(), 255);
  shown = false;
  level();
  shown = true;
  EXPECT_EQ(level(), 0);  // absent for a frame: it plays again when it comes back
}

TEST_F(AnimationTest, RepeatingAnimationStartsOverEachPeriodWithItsEasing) {
  view = [&](Window&) {
    return div().size_full().bg(Color::rgb(0x000000)).child(
        div().size(40).bg(Color::rgb(0xffffff)).animate({"pulse", 1600ms, true, [](float p) { return 1 - p; }}, fade()));
  };
  auto level = [&] { return qRed(frame().pixel(20, 20)); };
  EXPECT_EQ(level(), 255);
  clock.advance(800ms);
  EXPECT_NEAR(level(), 128, 2);
  clock.advance(800ms);
  EXPECT_EQ(level(), 255);
  EXPECT_TRUE(window.frame_requested());
}

// A repeating animation that names the least change that shows asks for no frame per refresh:
// the window wakes when the value has moved that far, and draws it then.
TEST_F(AnimationTest, APacedRepeatingAnimationWakesOnlyWhenItsValueMovesAStep) {
  view = [&](Window&) {
    return div().size_full().bg(Color::rgb(0x000000)).child(
        div().size(40).bg(Color::rgb(0xffffff)).animate({"pulse", 1600ms, true, {}, 16.0f / 255}, fade()));
  };
  const auto start = clock.monotonic_now();
  EXPECT_EQ(qRed(frame().pixel(20, 20)), 0);
  QImage screen(window.picture().size(), QImage::Format_ARGB32_Premultiplied);
  auto draw = [&] {
    window.present(screen, window.prepare_frame());
  };
  draw();
  for (int wake = 1; wake <= 3; ++wake) {
    SCOPED_TRACE(wake);
    EXPECT_FALSE(window.frame_requested());
    ASSERT_TRUE(host.next_wake);
    // 16 levels of a 1.6 s ramp from 0 to 1 take 100 ms.
    const auto due = *host.next_wake;
    EXPECT_GE(due - start, wake * 100ms);
    EXPECT_LE(due - start, wake * 106ms);
    clock.advance(due - clock.monotonic_now() - 1ms);
    window.run_timers();
    EXPECT_FALSE(window.frame_requested());
    clock.advance(1ms);
    window.run_timers();
    EXPECT_TRUE(window.frame_requested());
    draw();  // by restyling alone, without a rebuild
    EXPECT_NEAR(qRed(screen.pixel(20, 20)), 16 * wake, 2);
  }
}

// A step waits for a timer due within two refreshes after it, so that the two make one frame; a
// timer further off does not hold the step back.
TEST_F(AnimationTest, APacedStepSharesTheFrameOfATimerDueWithinARefresh) {
  view = [&](Window&) {
    return div().size_full().bg(Color::rgb(0x000000)).child(
        div().size(40).bg(Color::rgb(0xffffff)).animate({"pulse", 1600ms, true, {}, 1.0f / 255}, fade()));
  };
  // One level of a 1.6 s ramp takes about 6.3 ms.
  const struct {
    std::chrono::milliseconds timer;
    std::chrono::microseconds step_from, step_to;
  } cases[] = {{10ms, 10ms, 10ms}, {30ms, 30ms, 30ms}, {50ms, 6ms, 7ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timer.count());
    const auto start = clock.monotonic_now();
    bool timer_ran = false;
    const auto timer = window.after(c.timer, [&](Window& w) {
      timer_ran = true;
      w.request_redraw();
    });
    frame();
    ASSERT_TRUE(host.next_wake);
    EXPECT_GE(*host.next_wake - start, c.step_from);
    EXPECT_LE(*host.next_wake - start, c.step_to);
    clock.advance(*host.next_wake - clock.monotonic_now());
    window.run_timers();
    EXPECT_TRUE(window.frame_requested());
    EXPECT_EQ(timer_ran, c.timer == c.step_to);
    window.cancel_timer(timer);
    frame();
  }
}

TEST_F(AnimationTest, TimersRunWhenDueInOrderAndCanBeCancelled) {
  std::vector<std::string> ran;
  window.after(32ms, [&](Window&) { ran.push_back("b"); });
  window.after(10ms, [&](Window& w) {
    ran.push_back("a");
    w.after(0ms, [&](Window&) { ran.push_back("a2"); });
  });
  auto cancelled = window.after(20ms, [&](Window&) { ran.push_back("never"); });
  window.cancel_timer(cancelled);
  ASSERT_TRUE(host.next_wake);
  EXPECT_EQ(*host.next_wake, clock.monotonic_now() + 10ms);
  window.run_timers();
  EXPECT_TRUE(ran.empty());
  clock.advance(15ms);
  window.run_timers();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "a2"}));
  clock.advance(20ms);
  window.run_timers();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "a2", "b"}));
}

TEST_F(AnimationTest, ViewStateLivesWhileFramesAskForIt) {
  bool ask = true;
  int seen = 0;
  view = [&](Window& w) {
    if (ask) seen = ++w.state<int>("reveal");
    return div();
  };
  frame();
  frame();
  EXPECT_EQ(seen, 2);
  ask = false;
  frame();
  ask = true;
  frame();
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace tandor::ui::test
