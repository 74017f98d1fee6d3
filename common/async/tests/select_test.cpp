/*
 * Races short sleeps against long ones to check with_timeout and first_of: which side's result
 * comes back, and that the losing side is really cancelled. slow_value sets a caller-owned atomic
 * flag when its sleep is aborted, so a test can tell a cancelled loser from one left running. Each
 * race runs to its end inside run before the flags and results are checked.
 */
#include "common/async/select.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/async/channel.hpp"
#include "common/async/tests/support.hpp"

namespace tandor::async {
namespace {

using boost::asio::awaitable;
using testing::AsyncTest;
using namespace std::chrono_literals;

// Sleeps for `duration` and returns `value`; records whether it was cancelled on the way.
awaitable<int> slow_value(Duration duration, int value, std::atomic<bool>& cancelled) {
  try {
    co_await sleep_for(duration);
  } catch (const boost::system::system_error& e) {
    // Only an abort sets the flag; the rethrow lets the cancellation go on unwinding instead of
    // turning into a normal result.
    if (e.code() == boost::asio::error::operation_aborted) cancelled = true;
    throw;
  }
  co_return value;
}

TEST_F(AsyncTest, WithTimeoutGivesTheResultOrCancelsTheOperation) {
  struct Case {
    std::string name;
    Duration work;
    Duration limit;
    std::optional<int> expected;
    bool cancelled;
  };
  const Case cases[] = {
      {"finishes in time", 1ms, 2s, 7, false},
      {"runs out of time", 10s, 20ms, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> cancelled{false};
    const auto started = std::chrono::steady_clock::now();
    auto got = run(with_timeout(slow_value(c.work, 7, cancelled), c.limit));
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(cancelled.load(), c.cancelled);
    // The bound separates the 20ms limit from the 10s of work: it fails if the timeout waits for
    // the sleep to run out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

TEST_F(AsyncTest, WithTimeoutPassesFailuresOnAtOnce) {
  auto failing = []() -> awaitable<int> {
    co_await sleep_for(1ms);
    throw std::runtime_error("broken");
  };
  const auto started = std::chrono::steady_clock::now();
  // The failure comes after 1ms, well before the 10s limit, and must arrive as the original
  // exception type.
  EXPECT_THROW(run(with_timeout(failing(), 10s)), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  auto quick = []() -> awaitable<void> { co_await sleep_for(1ms); };
  // An operation without a value gives a plain bool: true when it finished, false when the limit
  // came first.
  EXPECT_TRUE(run(with_timeout(quick(), 2s)));
  EXPECT_FALSE(run(with_timeout(sleep_for(10s), 20ms)));
}

TEST_F(AsyncTest, FirstOfReportsTheWinnerAndCancelsTheOther) {
  auto [tx, rx] = make_unbounded<std::string>();
  std::atomic<bool> cancelled{false};
  // The outer optional of `first` tells whether the receive won; the inner one is what recv itself
  // returned. The closure lives until run returns, so its captures stay valid throughout the
  // coroutine.
  auto outcome = run([&]() -> awaitable<FirstOf<std::optional<std::string>, int>> {
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::post(ex, [&] { tx.send("message"); });
    co_return co_await first_of(rx.recv(), slow_value(10s, 1, cancelled));
  }());
  EXPECT_EQ(outcome.first, std::optional<std::optional<std::string>>("message"));
  EXPECT_EQ(outcome.second, std::nullopt);
  EXPECT_TRUE(cancelled.load());

  // The receive that lost leaves no waiter behind to swallow the next message.
  auto [tx2, rx2] = make_unbounded<int>();
  std::atomic<bool> unused{false};
  auto lost = run(first_of(rx2.recv(), slow_value(1ms, 2, unused)));
  EXPECT_EQ(lost.first, std::nullopt);
  EXPECT_EQ(lost.second, 2);
  EXPECT_TRUE(tx2.send(5));
  EXPECT_EQ(rx2.try_recv(), 5);
}

}  // namespace
}  // namespace tandor::async
