/*
 * Checks that the mutex admits one holder at a time, passes the lock on in queue order, and drops
 * waiters that time out or are cancelled. Two tests build a known queue by watching `waiting()`
 * after each spawn, then release the lock and read the ids that the holders reported through a
 * channel. The third lets many tasks race and looks for overlaps and lost updates. Each ends by
 * checking that the lock is free, since a leaked hand-off would leave it held.
 */
#include "common/async/mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <random>
#include <vector>

#include "common/async/channel.hpp"
#include "common/async/select.hpp"
#include "common/async/task.hpp"
#include "common/async/tests/support.hpp"

namespace tandor::async {
namespace {

using boost::asio::awaitable;
using testing::AsyncTest;
using testing::eventually;
using namespace std::chrono_literals;

// Takes the lock untimed, reports `id` while holding it, and lets go.
awaitable<void> lock_and_report(Mutex& mutex, int id, UnboundedSender<int> order) {
  // The guard lives until the coroutine's locals are destroyed, after the send, so the order of
  // the ids is the order in which the lock was granted.
  auto guard = co_await mutex.lock();
  order.send(id);
}

TEST_F(AsyncTest, TimedOutWaiterLeavesTheQueueAndTheLockPassesOn) {
  Mutex mutex;
  auto [order_tx, order_rx] = make_unbounded<int>();
  auto timed = [&]() -> awaitable<bool> {
    auto guard = co_await mutex.lock_for(30ms);
    co_return guard.has_value();
  };
  auto outcome = run([&]() -> awaitable<std::vector<int>> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto a = mutex.try_lock();
    EXPECT_TRUE(a.has_value());
    auto b = spawn(ex, timed());
    // B must be in the queue before C is spawned, so that B stands ahead of C when it times out.
    EXPECT_TRUE(co_await eventually([&] { return mutex.waiting() == 1; }));
    auto c = spawn(ex, lock_and_report(mutex, 3, order_tx));
    EXPECT_TRUE(co_await eventually([&] { return mutex.waiting() == 2; }));

    auto b_result = co_await b.join();
    EXPECT_TRUE(b_result.has_value());
    // With `true` as the fallback, a failed task also trips this check instead of passing for a
    // timeout.
    EXPECT_FALSE(b_result.value_or(true)) << "B got a lock that A still held";
    EXPECT_EQ(mutex.waiting(), 1u);
    EXPECT_FALSE(c.is_finished());

    a.reset();  // A unlocks: C, not the departed B, must get it
    co_await c.join();
    std::vector<int> order;
    while (auto id = order_rx.try_recv()) order.push_back(*id);
    co_return order;
  }());
  EXPECT_EQ(outcome, std::vector<int>{3});
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_TRUE(mutex.try_lock().has_value()) << "lock leaked";
}

TEST_F(AsyncTest, CancellingAQueuedLockKeepsTheOthersInOrder) {
  Mutex mutex;
  auto [order_tx, order_rx] = make_unbounded<int>();
  auto order = run([&]() -> awaitable<std::vector<int>> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto held = co_await mutex.lock();
    std::vector<JoinHandle<void>> lockers;
    auto cancelled = [&]() -> awaitable<bool> {
      // Here the wait is cancelled from outside by `with_timeout`, unlike `lock_for`, where the
      // mutex is given the time limit itself.
      auto got = co_await with_timeout(mutex.lock(), 30ms);
      co_return got.has_value();
    };
    auto doomed = spawn(ex, cancelled());
    EXPECT_TRUE(co_await eventually([&] { return mutex.waiting() == 1; }));
    for (int id = 1; id <= 4; ++id) {
      lockers.push_back(spawn(ex, lock_and_report(mutex, id, order_tx)));
      // The extra 1 is the doomed waiter at the head of the queue: with id 4 added, five are
      // waiting.
      EXPECT_TRUE(co_await eventually([&] { return mutex.waiting() == static_cast<std::size_t>(id) + 1; }));
    }
    // Joined before the unlock, so the cancelled waiter leaves while the lock is still held and
    // the four behind it have to move up.
    auto doomed_result = co_await doomed.join();
    EXPECT_FALSE(doomed_result.value_or(true));
    held.unlock();
    for (auto& locker : lockers) co_await locker.join();
    std::vector<int> seen;
    while (auto id = order_rx.try_recv()) seen.push_back(*id);
    co_return seen;
  }());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_EQ(mutex.waiting(), 0u);
}

// Many tasks racing timed and untimed locks against hand-offs: never two holders, nothing lost.
TEST_F(AsyncTest, MutexExcludesUnderContention) {
  constexpr int kTasks = 12;
  constexpr int kRounds = 60;
  Mutex mutex;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> acquired{0};
  int counter = 0;  // guarded by `mutex` only
  auto worker = [&](int seed) -> awaitable<void> {
    std::minstd_rand random(seed);
    for (int i = 0; i < kRounds; ++i) {
      std::optional<MutexGuard> guard;
      if (random() % 2) {
        guard = co_await mutex.lock_for(std::chrono::microseconds(random() % 2000));
      } else {
        guard = co_await mutex.lock();
      }
      // A timed-out attempt holds nothing and skips its round. The total can thus fall short of 12
      // * 60 = 720, which is why `counter` is compared with `acquired`.
      if (!guard) continue;
      // `fetch_add` returns the earlier value, so anything but 0 means that another task is
      // between lock and unlock.
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      ++counter;
      acquired.fetch_add(1);
      // Suspending with the lock held lets other tasks run into it and pile up as waiters.
      if (random() % 3 == 0) co_await sleep_for(std::chrono::microseconds(200));
      // Has to come before the guard is destroyed at the end of the round, or the next holder
      // could still see 1 and count a false overlap.
      inside.fetch_sub(1);
    }
  };
  run([&]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    std::vector<JoinHandle<void>> tasks;
    // Seeds run from 1 to 12, so each worker makes its own repeatable choices; `minstd_rand` would
    // turn a seed of 0 into 1.
    for (int t = 0; t < kTasks; ++t) tasks.push_back(spawn(ex, worker(t + 1)));
    for (auto& task : tasks) {
      auto result = co_await task.join();
      EXPECT_TRUE(result.has_value());
    }
  }());
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, acquired.load());
  EXPECT_GT(acquired.load(), 0);
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_EQ(mutex.waiting(), 0u);
}

}  // namespace
}  // namespace tandor::async
