/*
 * Checks what a spawned task's handle promises: join delivers a value, a failure or an abort,
 * abort ends a pending wait, and dropping the handle leaves the task running. Each test spawns
 * onto the executor of the coroutine passed to run or block_on and usually joins through
 * with_timeout, so a lost wakeup shows up as an empty optional instead of a hang. Tasks borrow
 * locals of the test by reference, so the tests wait for them, or for their last report, before
 * those locals go away.
 */
#include "common/async/task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/async/channel.hpp"
#include "common/async/mutex.hpp"
#include "common/async/oneshot.hpp"
#include "common/async/runtime.hpp"
#include "common/async/select.hpp"
#include "common/async/tests/support.hpp"

namespace tandor::async {
namespace {

using boost::asio::awaitable;
using testing::AsyncTest;
using testing::eventually;
using namespace std::chrono_literals;

awaitable<int> answer() {
  co_await sleep_for(1ms);
  co_return 42;
}

awaitable<int> broken() {
  co_await sleep_for(1ms);
  throw std::runtime_error("disk on fire");
}

TEST_F(AsyncTest, JoinGivesTheResultOrTheFailure) {
  auto [value, failure] = run([&]() -> awaitable<std::pair<JoinResult<int>, JoinResult<int>>> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto good = spawn(ex, answer());
    auto bad = spawn(ex, broken());
    auto good_result = co_await good.join();
    auto bad_result = co_await bad.join();
    EXPECT_TRUE(good.is_finished());
    // The first join took the result out, so a second one gets an error even though the task
    // succeeded.
    auto again = co_await good.join();
    EXPECT_FALSE(again.has_value()) << "a result was given twice";
    co_return std::pair(std::move(good_result), std::move(bad_result));
  }());
  EXPECT_EQ(value, 42);
  ASSERT_FALSE(failure.has_value());
  EXPECT_EQ(failure.error().kind, JoinErrorKind::Failed);
  // The thrown exception does not escape join; its what() text becomes the cause under "task
  // failed".
  EXPECT_EQ(failure.error().error.full(), "task failed: disk on fire");
}

// Owns the receiver, so the channel sees it go when the task unwinds.
awaitable<int> receive_one(UnboundedReceiver<int> rx) {
  auto item = co_await rx.recv();
  co_return item.value_or(-1);
}

// Used as a waiter that should not get the lock: if it did, it would hold it for an hour and the
// later is_locked() check would notice.
awaitable<void> lock_forever(Mutex& mutex) {
  auto guard = co_await mutex.lock();
  co_await sleep_for(1h);
}

TEST_F(AsyncTest, AbortEndsTheWaitTheTaskIsBlockedIn) {
  auto [tx, rx] = make_unbounded<int>();
  Mutex mutex;
  run([&]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    // Holding the lock here forces the locker to queue, so the abort hits a parked waiter.
    auto held = mutex.try_lock();
    auto receiver = spawn(ex, receive_one(std::move(rx)));
    auto locker = spawn(ex, lock_forever(mutex));
    auto queued = [&] { return mutex.waiting() == 1; };
    EXPECT_TRUE(co_await eventually(queued));
    // The condition above covers only the locker; this pause gives the receiver time to park in
    // recv as well.
    co_await sleep_for(10ms);
    receiver.abort();
    locker.abort();
    auto received = co_await with_timeout(receiver.join(), 2s);
    auto locked = co_await with_timeout(locker.join(), 2s);
    // Two layers are checked: the outer optional is empty if the join timed out, and the inner
    // result must hold the Aborted error.
    EXPECT_TRUE(received.has_value() && !received->has_value() &&
                received->error().kind == JoinErrorKind::Aborted);
    EXPECT_TRUE(locked.has_value() && !locked->has_value() && locked->error().kind == JoinErrorKind::Aborted);
    // The aborted waiter must be out of the queue before `held` is released, or the unlock could
    // hand the lock to it.
    EXPECT_EQ(mutex.waiting(), 0u);
    held.reset();
  }());
  EXPECT_FALSE(tx.send(1)) << "the aborted task's receiver was not dropped";
  EXPECT_FALSE(mutex.is_locked()) << "the lock went to an aborted waiter";
}

TEST_F(AsyncTest, JoinWithADeadlineLeavesTheTaskRunning) {
  auto [go_tx, go_rx] = make_oneshot<int>();
  // A coroutine lambda reaches its captures through the closure object, so the closure is kept in
  // a named variable that outlives the spawned task.
  auto waits_for_go = [&]() -> awaitable<int> {
    auto go = co_await go_rx.wait();
    co_return go.value_or(-1);
  };
  auto result = run([&]() -> awaitable<std::optional<JoinResult<int>>> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = spawn(ex, waits_for_go());
    // The deadline cancels only the wait in join. The task stays blocked on the oneshot, and since
    // no result was taken, the second join can still receive the 9.
    auto early = co_await with_timeout(task.join(), 20ms);
    EXPECT_FALSE(early.has_value());
    EXPECT_FALSE(task.is_finished());
    go_tx.send(9);
    co_return co_await with_timeout(task.join(), 2s);
  }());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 9);
}

awaitable<int> slow_answer() {
  co_await sleep_for(1h);
  co_return 42;
}

// One worker: the task cannot start before the spawner suspends, so the abort is certainly
// requested before the task's first wait, which it must then end.
TEST(Task, AbortBeforeTheTaskRuns) {
  auto runtime = std::move(build_async_runtime(1).value());
  auto result = runtime.block_on([]() -> awaitable<std::optional<JoinResult<int>>> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = spawn(ex, slow_answer());
    task.abort();
    // Bounds the wait: if the abort were lost, the task would sleep for an hour and this would
    // give nullopt after 2s.
    auto joined = co_await with_timeout(task.join(), 2s);
    EXPECT_TRUE(task.is_finished());
    co_return joined;
  }());
  ASSERT_TRUE(result.has_value()) << "the abort was lost";
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().kind, JoinErrorKind::Aborted);
}

TEST_F(AsyncTest, DroppedHandleDetachesTheTask) {
  auto [done_tx, done_rx] = make_oneshot<std::string>();
  auto reports = [&]() -> awaitable<void> {
    // The delay lets the handle be destroyed before the task reports, so the message shows that
    // the task outlived it.
    co_await sleep_for(10ms);
    done_tx.send("still ran");
  };
  auto got = run([&]() -> awaitable<std::optional<std::optional<std::string>>> {
    auto ex = co_await boost::asio::this_coro::executor;
    { auto dropped = spawn(ex, reports()); }
    // With no handle left to join, the oneshot is the only sign that the task ran to its report.
    co_return co_await with_timeout(done_rx.wait(), 2s);
  }());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "still ran");
}

// A task spawned from a task runs beside it, not on the spawner's strand: here the spawner holds
// its thread until the child has run, which would never happen on a shared strand.
TEST_F(AsyncTest, TasksSpawnedFromTasksRunConcurrently) {
  std::promise<void> child_ran;
  auto child = [&]() -> awaitable<void> {
    child_ran.set_value();
    co_return;
  };
  auto ran = run([&]() -> awaitable<bool> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = spawn(ex, child());
    // This blocks the thread itself rather than suspending the coroutine, so the child needs
    // another of the runtime's four threads. The 5s limit turns a shared strand into a failed
    // check instead of a deadlock.
    bool in_time = child_ran.get_future().wait_for(5s) == std::future_status::ready;
    // The child uses `child_ran` by reference, so it must be finished before the test returns.
    co_await task.join();
    co_return in_time;
  }());
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tandor::async
