// The transient notice: how long it stays while the event pump runs on the window's timers, and
// what its two setters replace and play.

#include "tray/src/client/event_pump.hpp"
#include "tray/tests/view/actions/actions_fixture.hpp"

namespace tandor::tray::testing {
namespace {

using namespace std::chrono_literals;

class NoticeTest : public ActionsFixture {
 protected:
  // Moves the driven clock on in 10 ms steps, running the window's due timers after each.
  void run_for(std::chrono::milliseconds span) {
    for (auto passed = 0ms; passed < span; passed += 10ms) {
      clock.advance(10ms);
      window.run_timers();
    }
  }
  std::chrono::milliseconds life_of_current_notice() {
    const auto shown = clock.monotonic_now();
    for (int i = 0; i < 1000 && model->notice; ++i) run_for(10ms);
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic_now() - shown);
  }
};

TEST_F(NoticeTest, ANoticeStaysFourToFourAndAHalfSecondsWhereverItFallsBetweenTicks) {
  model->screen = Screen::Settings;
  run_event_pump_task(window, model);
  // Each notice is set this long after the tick that removed the one before.
  for (auto offset : {0ms, 10ms, 250ms, 490ms}) {
    run_for(offset);
    show_notice(*model, NoticeKind::Success, "Saved");
    const auto life = life_of_current_notice();
    EXPECT_GE(life, 4000ms) << "set " << offset.count() << " ms after a tick";
    EXPECT_LE(life, 4500ms) << "set " << offset.count() << " ms after a tick";
  }
}

TEST_F(NoticeTest, AtItsDeadlineTheNoticeIsDrawnNoMoreAndThePressesUnderItGoThrough) {
  model->screen = Screen::Home;
  show_notice(*model, NoticeKind::Info, "Saved");
  render();
  const auto box = window.bounds_of("notice");
  ASSERT_TRUE(box);
  // An inactive window draws only when asked, and no pump runs: the notice's own timer must ask
  // for the frame that takes it away.
  window.set_active(false);
  run_for(1000ms);  // past its entrance
  for (int i = 0; i < 5 && window.frame_requested(); ++i) render();
  ASSERT_FALSE(window.frame_requested());
  run_for(3000ms);
  EXPECT_TRUE(window.frame_requested()) << "nothing draws the notice away";
  render();
  ASSERT_TRUE(model->notice) << "the pump has not cleared it";
  EXPECT_FALSE(window.bounds_of("notice"));
  for (std::size_t i : window.last_frame().hit_path(box->center()))
    EXPECT_NE(window.last_frame().nodes[i].element->element_id(), "notice");
}

TEST_F(NoticeTest, TheNewestNoticeReplacesTheOldAndStartsItsFourSecondsAfresh) {
  show_error_notice(*model, "first");
  clock.advance(3s);
  show_error_notice(*model, "second");
  ASSERT_TRUE(model->notice);
  EXPECT_EQ(model->notice->text, "second");
  EXPECT_EQ(model->notice->deadline, clock.monotonic_now() + 4s);
  EXPECT_EQ(cues, (std::vector<SoundCue>{SoundCue::ErrorAlert, SoundCue::ErrorAlert}));

  // An error-styled notice from the plain setter is silent.
  show_notice(*model, NoticeKind::Error, "third");
  EXPECT_EQ(model->notice->kind, NoticeKind::Error);
  EXPECT_EQ(cues.size(), 2u);

  // Dismiss removes any kind, without a click of its own.
  for (NoticeKind kind : {NoticeKind::Info, NoticeKind::Success, NoticeKind::Error}) {
    show_notice(*model, kind, "x");
    click("dismiss-error");
    EXPECT_FALSE(model->notice);
  }
  EXPECT_TRUE(clicks.empty());
}

}  // namespace
}  // namespace tandor::tray::testing
