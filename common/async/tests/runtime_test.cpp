/*
 * Checks the runtime that the other async pieces run on: results and exceptions leaving
 * `block_on`, the blocking pool, shutdown with coroutines still parked, workers that serve in
 * turns, and failure to start threads. The first tests use the fixture's shared runtime, while
 * those about shutdown, turns and startup build their own so they can stop or break it. State
 * observed from outside the workers is kept in atomics or read after the runtime has stopped.
 */
#include "common/async/runtime.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <boost/asio/detached.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/async/channel.hpp"
#include "common/async/mutex.hpp"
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

std::string current_thread_name() {
  // Linux limits a thread name to 16 bytes including the terminator, so this buffer holds any
  // name.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST_F(AsyncTest, BlockOnReturnsWhatTheCoroutineReturns) {
  auto number = []() -> awaitable<int> {
    co_await sleep_for(1ms);
    co_return 5;
  };
  // A `unique_ptr` cannot be copied, so this compiles only if the result is moved all the way out.
  auto owned = []() -> awaitable<std::unique_ptr<std::string>> {
    co_return std::make_unique<std::string>("mine");
  };
  // A failed Result is an ordinary return value and comes back as such; only a thrown exception,
  // as in `throws`, is rethrown to the caller.
  auto result = []() -> awaitable<Result<int>> { co_return fail("no such room"); };
  auto nothing = []() -> awaitable<void> { co_await sleep_for(1ms); };
  auto throws = []() -> awaitable<int> {
    co_await sleep_for(1ms);
    throw std::logic_error("bug");
  };
  EXPECT_EQ(run(number()), 5);
  EXPECT_EQ(*run(owned()), "mine");
  EXPECT_EQ(run(result()).error().message(), "no such room");
  run(nothing());
  EXPECT_THROW(run(throws()), std::logic_error);
}

TEST_F(AsyncTest, SpawnBlockingRunsOnTheBlockingPool) {
  auto names = run([&]() -> awaitable<std::pair<std::string, std::string>> {
    std::string caller = current_thread_name();
    std::string pool = co_await runtime_.spawn_blocking([] {
      std::this_thread::sleep_for(5ms);
      return current_thread_name();
    });
    co_return std::pair(caller, pool);
  }());
  // `rfind` with position 0 can match only at the start, so a result of 0 means "begins with this
  // prefix".
  EXPECT_EQ(names.first.rfind("async-wk-", 0), 0u) << names.first;
  EXPECT_EQ(names.second.rfind("async-blk-", 0), 0u) << names.second;

  auto failing = [&]() -> awaitable<void> {
    co_await runtime_.spawn_blocking([] { throw std::runtime_error("blocking call failed"); });
  };
  EXPECT_THROW(run(failing()), std::runtime_error);
}

// Each parked coroutine holds a share of `alive`; shutdown must unwind every one of them.
awaitable<void> park_in_recv(std::shared_ptr<int> alive, UnboundedReceiver<int> rx) {
  (void)alive;
  co_await rx.recv();
}

awaitable<void> park_in_lock(std::shared_ptr<int> alive, Mutex& mutex) {
  (void)alive;
  co_await mutex.lock();
}

awaitable<void> park_in_watch(std::shared_ptr<int> alive, WatchReceiver<int> rx) {
  (void)alive;
  co_await rx.changed();
}

awaitable<void> park_in_sleep(std::shared_ptr<int> alive) {
  (void)alive;
  co_await sleep_for(1h);
}

// Counts the tasks that got under way, and those resumed with operation_aborted rather than just
// destroyed.
struct Unwinding {
  std::atomic<int> started{0};
  std::atomic<int> aborted{0};
};

awaitable<void> counting_aborts(awaitable<void> inner, Unwinding& counts) {
  // Counted before the inner wait begins, so `started` shows that a task is running but not yet
  // that it is parked.
  counts.started.fetch_add(1);
  try {
    co_await std::move(inner);
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) counts.aborted.fetch_add(1);
    // Rethrown so that the task itself still ends as cancelled and the counting changes nothing.
    throw;
  }
}

TEST(Runtime, ShutdownUnwindsEverythingStillWaiting) {
  auto alive = std::make_shared<int>(0);
  Unwinding counts;
  auto [tx, rx] = make_unbounded<int>();
  auto [raw_tx, raw_rx] = make_unbounded<int>();
  auto [watch_tx, watch_rx] = make_watch<int>(0);
  Mutex mutex;
  // Held from outside the runtime until after shutdown, so `park_in_lock` cannot get the lock and
  // end by itself.
  auto held = mutex.try_lock();
  // Declared outside the block so that the handles outlive the runtime and can be asked afterwards
  // whether their tasks finished.
  std::vector<JoinHandle<void>> tasks;
  {
    auto runtime = std::move(build_async_runtime(3).value());
    auto ex = runtime.executor();
    tasks.push_back(spawn(ex, counting_aborts(park_in_recv(alive, std::move(rx)), counts)));
    tasks.push_back(spawn(ex, counting_aborts(park_in_lock(alive, mutex), counts)));
    tasks.push_back(spawn(ex, counting_aborts(park_in_watch(alive, watch_rx), counts)));
    tasks.push_back(spawn(ex, counting_aborts(park_in_sleep(alive), counts)));
    // Not a task: nothing aborts it, so the runtime's end has to take it out of the channel.
    boost::asio::co_spawn(ex, park_in_recv(alive, std::move(raw_rx)), boost::asio::detached);
    runtime.block_on([&]() -> awaitable<void> {
      auto under_way = [&] { return counts.started.load() == 4 && mutex.waiting() == 1; };
      EXPECT_TRUE(co_await eventually(under_way));
      // Only the lock waiter can be seen in its queue through `waiting()`; the pause gives the
      // others time to reach their waits too.
      co_await sleep_for(10ms);
    }());
    runtime.shutdown();
  }
  // Four, not five: the coroutine started with plain `co_spawn` is not wrapped in
  // `counting_aborts`.
  EXPECT_EQ(counts.aborted.load(), 4) << "tasks were not cancelled at their waits";
  // All five coroutines, the plain one included, took a share of `alive`. Only this function's own
  // share may be left.
  EXPECT_EQ(alive.use_count(), 1) << "a coroutine frame outlived the runtime";
  for (const auto& task : tasks) EXPECT_TRUE(task.is_finished());
  EXPECT_EQ(mutex.waiting(), 0u);
  // Both receivers had been moved into coroutine frames, so a refused send shows that those frames
  // destroyed them.
  EXPECT_FALSE(tx.send(1));
  EXPECT_FALSE(raw_tx.send(1));
  held.reset();
  // The cancelled waiter must not have been handed the lock when `held` let go of it.
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(Runtime, ABusyRuntimeServesEverythingThatArrivesAndStopsInTheMiddleOfATurn) {
  auto runtime = std::move(build_busy_async_runtime(1, 2ms).value());
  std::atomic<int> served{0};
  constexpr int kArrivals = 300;
  auto channel = make_unbounded<int>();
  // Arrivals from outside, closer together than a turn: the worker serves in turns. The last one
  // is a message the runtime's task waits for.
  std::thread outside([&] {
    for (int i = 0; i < kArrivals; ++i) {
      boost::asio::post(runtime.executor(), [&served] { served.fetch_add(1); });
      // 300 arrivals at least 100us apart take 30ms or more, so they spread over many 2ms turns
      // instead of landing in one.
      std::this_thread::sleep_for(100us);
    }
    // Sent after all the posts, so by the time `block_on` returns with the 7, the count of served
    // posts must already be complete.
    channel.sender.send(7);
  });
  // A timer and a wait still end while the worker sleeps turns out.
  const int received = runtime.block_on([](UnboundedReceiver<int> rx) -> awaitable<int> {
    co_await sleep_for(5ms);
    auto value = co_await rx.recv();
    co_return value.value_or(-1);
  }(std::move(channel.receiver)));
  outside.join();
  EXPECT_EQ(received, 7);
  EXPECT_EQ(served.load(), kArrivals) << "posts from before the message were left unserved";
  // Busy again when it is shut down.
  for (int i = 0; i < 50; ++i) boost::asio::post(runtime.executor(), [&served] { served.fetch_add(1); });
  // Stopped explicitly because the posted handlers refer to `served`, which as the later local is
  // destroyed before `runtime`.
  runtime.shutdown();
}

// Busy for a few turns of its own, then idle; counts what the worker asked of it.
class CountingSource final : public TurnSource {
 public:
  explicit CountingSource(int busy_turns) : busy_turns_(busy_turns) {}
  // Returns true for the first `busy_turns_` calls: with 5, calls one to five report work and the
  // sixth reports none. `on_worker` is overwritten on each call, so it reflects the latest turn.
  bool take_turn() override {
    on_worker = current_thread_name() == "async-wk-0";
    return ++turns <= busy_turns_;
  }
  // Notices that come while the source still has busy turns left are ignored; only one after the
  // first workless turn counts.
  void before_idle() override {
    if (turns.load() > busy_turns_) idled_after_turns = true;
  }
  // Atomic because the worker writes these while the test thread polls them.
  std::atomic<int> turns{0};
  std::atomic<bool> idled_after_turns{false};
  std::atomic<bool> on_worker{false};

 private:
  const int busy_turns_;
};

TEST(Runtime, ABusyWorkerTakesItsTurnSourcesEveryTurnAndTellsThemBeforeItIdles) {
  auto plain = std::move(build_async_runtime(1).value());
  auto unserved = std::make_shared<CountingSource>(1);
  auto& plain_context = boost::asio::query(plain.executor(), boost::asio::execution::context);
  EXPECT_FALSE(add_turn_source(plain_context, unserved)) << "a runtime without turns must not take sources";

  constexpr int kBusyTurns = 5;
  auto runtime = std::move(build_busy_async_runtime(1, 1ms).value());
  auto source = std::make_shared<CountingSource>(kBusyTurns);
  ASSERT_TRUE(add_turn_source(boost::asio::query(runtime.executor(), boost::asio::execution::context), source));
  // A second wake soon after the first makes the worker busy; the source then keeps it so. Waited
  // for from here: a task of the runtime's own would keep it busy.
  const auto give_up = std::chrono::steady_clock::now() + 2s;
  // Keeps posting, 100us apart against a turn of 1ms, until the worker first asks the source for a
  // turn. Both loops share one deadline, so a worker that never does so fails the test after about
  // 2 seconds.
  while (source->turns.load() == 0 && std::chrono::steady_clock::now() < give_up) {
    boost::asio::post(runtime.executor(), [] {});
    std::this_thread::sleep_for(100us);
  }
  // Nothing is posted any more, so the worker can go idle once the source runs out of work.
  while (!source->idled_after_turns.load() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(source->idled_after_turns.load()) << "the source was not told before the worker went idle";
  EXPECT_GT(source->turns.load(), kBusyTurns) << "a source with work was not taken every turn";
  EXPECT_TRUE(source->on_worker.load());
  EXPECT_EQ(unserved->turns.load(), 0);
}

TEST(Runtime, ThreadCounts) {
  // 0 asks for the default count, which is the number of cores but at most `kDefaultWorkers`.
  // `hardware_concurrency` may return 0 when the number is unknown, hence the lower bound of 1.
  auto one_each = build_async_runtime(0);
  ASSERT_TRUE(one_each.has_value());
  EXPECT_EQ(one_each->worker_count(),
            std::min<std::size_t>(kDefaultWorkers, std::max(1u, std::thread::hardware_concurrency())));
  auto three = build_async_runtime(3);
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->worker_count(), 3u);
}

TEST(Runtime, ThreadThatCannotStartFailsTheBuild) {
  int started = 0;
  auto starter = [&](const std::string&, std::function<void()> body) -> std::thread {
    // Two threads are already running when the third start fails, so the build has to wind them up
    // before it can return an error.
    if (++started == 3) throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
    return std::thread(std::move(body));
  };
  auto runtime = detail::build_async_runtime(2, starter);
  ASSERT_FALSE(runtime.has_value());
  EXPECT_EQ(runtime.error().message(), "could not start async runtime");
  // `message()` gives only the outer text, while `full()` appends the cause, here the system's
  // text for EAGAIN.
  EXPECT_EQ(runtime.error().full(), std::string("could not start async runtime: ") + std::strerror(EAGAIN));
}

}  // namespace
}  // namespace tandor::async
