/*
 * Exercises the semaphore's permit count, its queue order, timed waits and its limit under load.
 * The tests read available() and waiting() around each step, and tasks that hold permits are
 * joined before the final counts are checked. The ordering test drives its waiters through two
 * channels: an unbounded one on which they report a grant, and a watch that tells them to let go.
 */
#include "common/async/semaphore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>

#include "common/async/channel.hpp"
#include "common/async/select.hpp"
#include "common/async/task.hpp"
#include "common/async/tests/support.hpp"
#include "common/async/watch.hpp"

namespace tandor::async {
namespace {

using boost::asio::awaitable;
using testing::AsyncTest;
using testing::eventually;
using namespace std::chrono_literals;

TEST(Semaphore, TryAcquireCountsPermits) {
  Semaphore admission(2);
  auto first = admission.try_acquire();
  auto second = admission.try_acquire();
  EXPECT_TRUE(first && second);
  EXPECT_EQ(admission.try_acquire(), std::nullopt);
  EXPECT_EQ(admission.available(), 0u);
  // Destroying a permit returns it just as release() does, so the count goes from 0 to 1 here and
  // to 2 after the explicit release.
  first.reset();
  EXPECT_EQ(admission.available(), 1u);
  second->release();
  second->release();  // a second release gives nothing back
  EXPECT_EQ(admission.available(), 2u);
}

// Queues `id` for a permit, reports it once granted, and holds the permit until `done` changes.
awaitable<void> acquire_and_hold(Semaphore& semaphore, int id, UnboundedSender<int> order,
                                 WatchReceiver<bool> done) {
  // The permit is a local of the coroutine, so it goes back when the coroutine ends after the
  // watch changes.
  auto permit = co_await semaphore.acquire();
  order.send(id);
  // `done` is this task's own copy with its own seen version, so one send reaches each waiter. A
  // task granted its permit after the send still sees an unseen version and returns at once.
  co_await done.changed();
}

TEST_F(AsyncTest, ReleasedPermitsGoToWaitersInArrivalOrder) {
  Semaphore semaphore(2);
  auto [order_tx, order_rx] = make_unbounded<int>();
  auto [done_tx, done_rx] = make_watch<bool>(false);
  auto order = run([&]() -> awaitable<std::vector<int>> {
    auto ex = co_await boost::asio::this_coro::executor;
    // Both permits are taken first, so each task spawned below has to queue.
    auto a = co_await semaphore.acquire();
    auto b = co_await semaphore.acquire();
    std::vector<JoinHandle<void>> waiters;
    for (int id = 1; id <= 3; ++id) {
      waiters.push_back(spawn(ex, acquire_and_hold(semaphore, id, order_tx, done_rx)));
      auto queued = [&] { return semaphore.waiting() == static_cast<std::size_t>(id); };
      // The next task is spawned only once this one is counted as waiting. Without that step, the
      // runtime's threads could queue the three in a different order.
      EXPECT_TRUE(co_await eventually(queued));
    }
    std::vector<int> seen;
    a.release();
    // The permit went to the oldest waiter, not to a newcomer.
    EXPECT_EQ(semaphore.try_acquire(), std::nullopt);
    seen.push_back((co_await order_rx.recv()).value_or(-1));
    b.release();
    seen.push_back((co_await order_rx.recv()).value_or(-1));
    done_tx.send(true);  // the first two let go; the third gets one of theirs
    seen.push_back((co_await order_rx.recv()).value_or(-1));
    // The tasks refer to the semaphore and return their permits as they end, so they must finish
    // before the count below is read.
    for (auto& waiter : waiters) co_await waiter.join();
    co_return seen;
  }());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(semaphore.available(), 2u);
}

TEST_F(AsyncTest, TimedAcquireExpiresWithoutTakingAPermit) {
  Semaphore semaphore(1);
  auto outcome = run([&]() -> awaitable<std::pair<bool, bool>> {
    auto held = semaphore.try_acquire();
    auto expired = co_await semaphore.acquire_for(20ms);
    // The expired wait must have left the queue, or the permit given back next could go to it.
    EXPECT_EQ(semaphore.waiting(), 0u);
    held.reset();
    auto granted = co_await semaphore.acquire_for(2s);
    co_return std::pair(expired.has_value(), granted.has_value());
  }());
  EXPECT_FALSE(outcome.first);
  EXPECT_TRUE(outcome.second);
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST_F(AsyncTest, SemaphoreNeverAdmitsMoreThanItsPermits) {
  constexpr std::size_t kPermits = 3;
  Semaphore semaphore(kPermits);
  std::atomic<std::size_t> inside{0};
  std::atomic<std::size_t> most{0};
  auto worker = [&](int rounds) -> awaitable<void> {
    for (int i = 0; i < rounds; ++i) {
      // The limits run from 100 to 1900 microseconds (i % 7 is 0 to 6), so expiries and grants can
      // overlap under contention.
      auto permit = co_await semaphore.acquire_for(std::chrono::microseconds(100 + (i % 7) * 300));
      if (!permit) continue;
      std::size_t now = inside.fetch_add(1) + 1;
      std::size_t seen = most.load();
      // Raises the maximum without a lock. A failed exchange reloads `seen`, and the loop stops
      // once the recorded value is at least `now`.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      co_await sleep_for(std::chrono::microseconds(100));
      // The count drops before the permit is destroyed at the end of the round. In the other
      // order, a newcomer could enter while this worker was still counted, and `most` could exceed
      // 3.
      inside.fetch_sub(1);
    }
  };
  run([&]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    std::vector<JoinHandle<void>> tasks;
    for (int t = 0; t < 10; ++t) tasks.push_back(spawn(ex, worker(40)));
    for (auto& task : tasks) co_await task.join();
  }());
  EXPECT_LE(most.load(), kPermits);
  // Guards against passing trivially because no acquire was ever granted.
  EXPECT_GT(most.load(), 0u);
  EXPECT_EQ(semaphore.available(), kPermits);
  EXPECT_EQ(semaphore.waiting(), 0u);
}

}  // namespace
}  // namespace tandor::async
