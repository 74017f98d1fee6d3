/*
 * Checks that sections passed to `Exclusive::run` get the shared value one at a time, in arrival
 * order, and that each caller receives its own section's result or exception. To fix the order, a
 * first section holds the value until a flag is cleared, while later tasks are added one by one as
 * `queued()` rises. The Log is touched only inside sections, so its fields need no locking, and
 * the tests also read it back through a section.
 */
#include "common/async/exclusive.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/async/task.hpp"
#include "common/async/tests/support.hpp"

namespace tandor::async {
namespace {

using boost::asio::awaitable;
using testing::AsyncTest;
using testing::eventually;
using namespace std::chrono_literals;

// `most_inside` keeps the highest value `inside` ever had, so a single overlap stays visible after
// both sections have left.
struct Log {
  std::vector<int> order;
  int inside = 0;
  int most_inside = 0;
};

// A section that notes itself; `hold` keeps it running (on its worker) until the test lets go.
awaitable<int> enter(Exclusive<Log>& shared, int id, const std::atomic<bool>* hold = nullptr) {
  // A new task starts inline in its spawner: step away first so a held section blocks only us.
  if (hold != nullptr) co_await sleep_for(1ms);
  auto section = [id, hold](Log& log) {
    // The increment comes first: a lone section records 1, while one entering during another would
    // record 2.
    log.most_inside = std::max(log.most_inside, ++log.inside);
    while (hold != nullptr && hold->load()) std::this_thread::sleep_for(1ms);
    log.order.push_back(id);
    --log.inside;
    return id * 10;
  };
  co_return co_await shared.run(std::move(section));
}

awaitable<std::vector<int>> read_order(Exclusive<Log>& shared) {
  auto section = [](Log& log) { return log.order; };
  co_return co_await shared.run(std::move(section));
}

TEST_F(AsyncTest, ExclusiveServesWaitersInArrivalOrderWithTheirOwnResults) {
  Exclusive<Log> shared;
  std::atomic<bool> hold{true};
  auto outcome = run([&]() -> awaitable<std::vector<int>> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto first = spawn(ex, enter(shared, 1, &hold));
    co_await sleep_for(20ms);  // the first section now holds the value on its worker
    std::vector<JoinHandle<int>> waiters;
    for (int id = 2; id <= 6; ++id) {
      waiters.push_back(spawn(ex, enter(shared, id)));
      // The running section is not counted as queued, so after spawning id 2 the count must be 1,
      // and after id 6 it must be 5. Waiting for each arrival before spawning the next is what
      // makes the arrival order known.
      const auto expected = static_cast<std::size_t>(id - 1);
      EXPECT_TRUE(co_await eventually([&] { return shared.queued() == expected; }));
    }
    // Must be cleared before the joins: the first section spins until then, and everything behind
    // it waits.
    hold = false;
    EXPECT_EQ((co_await first.join()).value_or(-1), 10);
    for (int id = 2; id <= 6; ++id) {
      // Results are checked per caller: id 4 sits at index 2 and must get 40, so a result handed
      // to the wrong waiter is noticed.
      EXPECT_EQ((co_await waiters[static_cast<std::size_t>(id - 2)].join()).value_or(-1), id * 10);
    }
    co_return co_await read_order(shared);
  }());
  EXPECT_EQ(outcome, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(shared.queued(), 0u);
}

TEST_F(AsyncTest, ExclusiveNeverRunsTwoSectionsAtOnce) {
  Exclusive<Log> shared;
  constexpr int kTasks = 8, kEach = 500;
  auto outcome = run([&]() -> awaitable<Log> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto body = [&](int task) -> awaitable<void> {
      for (int i = 0; i < kEach; ++i) co_await enter(shared, task);
    };
    std::vector<JoinHandle<void>> tasks;
    for (int t = 0; t < kTasks; ++t) tasks.push_back(spawn(ex, body(t)));
    // The tasks refer to `body`, `shared` and `ex` here, so all are joined before this coroutine
    // ends.
    for (auto& task : tasks) (void)co_await task.join();
    auto copy = [](Log& log) { return log; };
    co_return co_await shared.run(std::move(copy));
  }());
  // 8 tasks of 500 sections each leave 4000 entries; a lost section would make the list shorter.
  EXPECT_EQ(outcome.order.size(), static_cast<std::size_t>(kTasks * kEach));
  EXPECT_EQ(outcome.most_inside, 1);
}

TEST_F(AsyncTest, ExclusiveHandsASectionsFailureToItsCallerOnly) {
  Exclusive<Log> shared;
  std::atomic<bool> hold{true};
  auto outcome = run([&]() -> awaitable<std::string> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto first = spawn(ex, enter(shared, 1, &hold));
    co_await sleep_for(20ms);
    // The return type has to be spelled out, since a body that only throws would be deduced as
    // void.
    auto failing = [](Log&) -> int { throw std::runtime_error("section failed"); };
    auto thrower = spawn(ex, shared.run(std::move(failing)));
    EXPECT_TRUE(co_await eventually([&] { return shared.queued() == 1; }));
    // Queued behind the failing section, so it gets its 20 only if the exception released the
    // value for the next waiter.
    auto after = spawn(ex, enter(shared, 2));
    EXPECT_TRUE(co_await eventually([&] { return shared.queued() == 2; }));
    hold = false;
    auto thrown = co_await thrower.join();
    EXPECT_EQ((co_await after.join()).value_or(-1), 20);
    (void)co_await first.join();
    co_return thrown ? std::string("no failure") : thrown.error().error.full();
  }());
  EXPECT_NE(outcome.find("section failed"), std::string::npos) << outcome;
}

}  // namespace
}  // namespace tandor::async
