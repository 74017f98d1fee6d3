/*
 * Takes workers through their life as an owner sees it: started, asked to stop, reaped once
 * finished, or dropped from the optional that holds them. Owner and worker share a cancel flag, a
 * result channel and, for some kinds, a wake signal. A stop request sets the flag, fires the wake
 * and records the instant from which reap_finished_worker measures the deadline. The last tests
 * exercise the channel and the wake signal alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/clock.hpp"
#include "tray/src/background/client_error.hpp"
#include "tray/src/background/worker_handle.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

// A worker that posts `1` and then waits for cancel or its wake signal, posting what ended it.
void wait_for_stop(WorkerContext<int> context) {
  context.results.send(1);
  while (!context.cancelled()) {
    // Kinds without a wake signal have nothing here and end through the cancel flag alone.
    if (context.wake && context.wake->wait_for(1ms)) {
      context.results.send(2);
      return;
    }
    std::this_thread::sleep_for(1ms);
  }
  context.results.send(3);
}

TEST(WorkerHandle, StopRequestKeepsTheFirstInstantAndWakesOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ManualClock clock;
  auto handle = start_worker<int>(kPresenceWorker, wait_for_stop);
  ASSERT_TRUE(handle.wake);
  request_worker_stop(handle, clock);
  const auto first = handle.stop_requested_at;
  EXPECT_TRUE(handle.cancelled());
  EXPECT_FALSE(handle.wake) << "the wake sender is taken by the first request";
  // Moves the clock between the two requests, so an instant recorded anew would differ from the
  // first.
  clock.advance(3s);
  request_worker_stop(handle, clock);
  EXPECT_EQ(handle.stop_requested_at, first);

  while (!handle.finished()) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(reap_finished_worker(handle, kPresenceWorker, clock));
  EXPECT_EQ(handle.results.try_take(), 1);
  // Cancel and wake race; either ends the wait.
  auto ended_by = handle.results.try_take();
  ASSERT_TRUE(ended_by);
  EXPECT_TRUE(*ended_by == 2 || *ended_by == 3);
  // Both results are taken and the ended worker's sender is gone, so nothing more can arrive.
  EXPECT_TRUE(handle.results.disconnected());
}

// An owner watching a stopped worker that does not end aborts 5 s after the first request.
[[noreturn]] void watch_stuck_picker() {
  ManualClock clock;
  auto handle = start_worker<int>(kPickerWorker, [](WorkerContext<int>) {
    for (;;) std::this_thread::sleep_for(1s);
  });
  request_worker_stop(handle, clock);
  clock.advance(3s);
  request_worker_stop(handle, clock);
  // Now 3000 + 1999 = 4999 ms after the first request, where the reap must still return false. One
  // more millisecond reaches 5000. Had the second request restarted the limit, only 2000 ms would
  // have passed and the exit code would be 0.
  clock.advance(1999ms);
  if (reap_finished_worker(handle, kPickerWorker, clock)) ::_exit(1);
  clock.advance(1ms);
  (void)reap_finished_worker(handle, kPickerWorker, clock);
  ::_exit(0);
}

TEST(WorkerHandle, OwnerAbortsFiveSecondsAfterTheFirstStopRequest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(watch_stuck_picker(), ::testing::ExitedWithCode(kFatalClientExitCode),
              "^\\[client\\] picker worker did not terminate before its deadline: timeout after 5s\n$");
}

TEST(WorkerHandle, RunningWorkerWithoutStopRequestIsLeftAlone) {
  ManualClock clock;
  auto handle = start_worker<int>(kPickerWorker, wait_for_stop);
  // However far the clock moves, there is no deadline without a recorded stop instant.
  clock.advance(24h);
  EXPECT_FALSE(reap_finished_worker(handle, kPickerWorker, clock));
  std::optional<WorkerHandle<int>> field(std::move(handle));
  drop_picker_worker(field);
  EXPECT_FALSE(field);
}

TEST(WorkerHandle, FriendAvatarKindHasNoStopInstant) {
  std::optional<WorkerHandle<int>> field = start_worker<int>(kFriendAvatarWorker, wait_for_stop);
  EXPECT_FALSE(field->wake);
  // Sets the flag directly instead of going through request_worker_stop, so no instant is
  // recorded.
  field->cancel->store(true);
  // Its owner never tests a deadline for it while it runs: without an instant there is none.
  while (!field->finished()) EXPECT_FALSE(field->stop_requested_at);
  drop_friend_avatar_worker(field);
  EXPECT_FALSE(field);
}

TEST(WorkerHandle, ReleaseStopsJoinsAndDiscardsQueuedResults) {
  std::optional<WorkerHandle<int>> absent;
  drop_troubleshoot_worker(absent);  // nothing to do
  EXPECT_FALSE(absent);

  auto handle = start_worker<int>(kTroubleshootWorker, wait_for_stop);
  // A second owner of the flag, which keeps it readable after the drop has destroyed the handle.
  auto cancel = handle.cancel;
  std::optional<WorkerHandle<int>> field(std::move(handle));
  drop_troubleshoot_worker(field);
  EXPECT_FALSE(field);
  EXPECT_TRUE(cancel->load());
}

TEST(WorkerHandle, ResultsSentAfterTheReceiverWentAreDropped) {
  auto [sender, receiver] = make_result_channel<int>();
  EXPECT_TRUE(sender.send(1));
  { auto gone = std::move(receiver); }
  // The inner block took over the receiver and destroyed it at its closing brace, so send now
  // returns false.
  EXPECT_FALSE(sender.send(2));
}

TEST(WakeSignal, CallbackRunsOnFireOrAtOnceWhenAlreadyFired) {
  auto [sender, receiver] = make_wake_signal();
  int calls = 0;
  receiver.set_on_fire([&] { ++calls; });
  sender.send();
  sender.send();
  EXPECT_EQ(calls, 1);
  // The signal stays fired, so a callback set late runs during this call: 1 + 10 = 11. A repeat of
  // the first callback would have made it 12.
  receiver.set_on_fire([&] { calls += 10; });
  EXPECT_EQ(calls, 11);
  EXPECT_TRUE(receiver.wait_for(0ms));
}

}  // namespace
}  // namespace tandor::tray
