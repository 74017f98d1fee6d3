/*
 * Exercises the parts that carry a playback window from start to shutdown: the wording and
 * cleanliness of join outcomes, the abort on failed cleanup, the one-shot channel, the message
 * queue and the start call. The channel and queue tests act as both sides themselves, with a plain
 * thread in the role of the window thread. The last test calls the real start function, with
 * DISPLAY pointed at a server it expects to be absent.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "engine/src/viewer/window/playback_window.hpp"
#include "engine/src/viewer/window/window_channels.hpp"
#include "engine/src/viewer/window/window_cleanup.hpp"

namespace tandor::engine::viewer {
namespace {

using namespace std::chrono_literals;

// Having joined is not enough to be clean: Joined{DestroyFailed{3}} must be reported as unclean,
// and only the Joined state with an Ok payload passes.
TEST(WindowJoinState, DebugTextNamesTheVariantAndItsPayload) {
  struct Case {
    WindowJoinState state;
    const char* text;
    bool clean;
  };
  const Case cases[] = {
      {Joined{}, "Joined(Ok)", true},
      {Joined{DestroyFailed{3}}, "Joined(DestroyFailed(3))", false},
      {Joined{WorkerPanicked{}}, "Joined(WorkerPanicked)", false},
      {ThreadWaitFailed{22}, "ThreadWaitFailed(22)", false},
      {SelfJoin{}, "SelfJoin", false},
      {CompletionDisconnected{}, "CompletionDisconnected", false},
      {Pending{}, "Pending", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(debug_text(c.state), c.text);
    EXPECT_EQ(joined_cleanly(c.state), c.clean) << c.text;
  }
}

TEST(WindowCleanupDeathTest, AbortPrintsThePhaseAndOutcome) {
  // The statement runs in a child process, so the abort does not end the test run. The text is a
  // regular expression matched against the child's stderr, hence the escaped brackets.
  EXPECT_DEATH(abort_on_cleanup_failure("shutdown", Pending{}),
               "\\[window\\] unrecoverable native cleanup failure during shutdown: Pending; aborting to avoid a "
               "live HWND/context leak");
}

TEST(OneShot, DeliversOnceReportsClosingAndTimesOut) {
  auto channel = std::make_shared<OneShot<int>>();
  {
    // The sender dies at the end of this block, so the receive() below also shows that a sent
    // value outlives its sender.
    OneShot<int>::Sender sender(channel);
    // Nothing has been sent but the sender is alive, so the result must be TimedOut and not
    // Closed.
    EXPECT_TRUE(std::holds_alternative<OneShot<int>::TimedOut>(
        channel->receive_until(std::chrono::steady_clock::now() + 10ms)));
    EXPECT_TRUE(sender.send(7));
  }
  auto received = channel->receive();
  ASSERT_TRUE(std::holds_alternative<int>(received));
  EXPECT_EQ(std::get<int>(received), 7);

  auto dropped = std::make_shared<OneShot<int>>();
  // The sender moves into the thread and is destroyed there without sending; receive() has to wake
  // with Closed instead of waiting forever.
  std::thread([sender = OneShot<int>::Sender(dropped)]() mutable { (void)sender; }).join();
  EXPECT_TRUE(std::holds_alternative<OneShot<int>::Closed>(dropped->receive()));
}

TEST(WindowMessageQueue, WaitingDeliveryEndsWhenHandledOrAfterItsLimit) {
  WindowMessageQueue queue;
  ASSERT_FALSE(queue.open());
  auto started = std::chrono::steady_clock::now();
  // Nobody takes the message, so the call waits out its 100 ms, and the message must still be
  // queued afterwards.
  queue.deliver(WindowMessage::StageChanged, {}, true, 100ms);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  EXPECT_EQ(queue.take().size(), 1u);

  std::thread window([&] {
    // The bounded loop lets the thread end by itself if no message arrives, so the join below
    // cannot hang.
    for (int i = 0; i < 200; ++i) {
      for (const PostedMessage& posted : queue.take()) {
        EXPECT_EQ(posted.message, WindowMessage::VideoSize);
        EXPECT_EQ(posted.args.width, 640u);
        WindowMessageQueue::mark_done(posted);
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  started = std::chrono::steady_clock::now();
  queue.deliver(WindowMessage::VideoSize, {640, 480, false}, true, 5s);
  // Far below the 5 s limit, so the return must come from mark_done and not from the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  window.join();
}

TEST(StartPlaybackWindow, FailsWithoutADisplayAndCarriesOn) {
  const char* saved = std::getenv("DISPLAY");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string previous = saved != nullptr ? saved : "";
  setenv("DISPLAY", ":9876", 1);
  auto window = start_playback_window("tandor - viewer", false, 0, 1280, 720);
  // Restored before the assertions, because a failing ASSERT leaves the test at once and later
  // tests would inherit the wrong display. An unset variable is unset again and not left empty.
  if (saved != nullptr) setenv("DISPLAY", previous.c_str(), 1); else unsetenv("DISPLAY");
  ASSERT_FALSE(window);
  EXPECT_NE(window.error().full().find(":9876"), std::string::npos) << window.error().full();
}

}  // namespace
}  // namespace tandor::engine::viewer
