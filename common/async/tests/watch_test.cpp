/*
 * Checks how receivers track versions: each compares the shared version with the one it last saw,
 * so changed() returns at once for an unseen value and otherwise waits for a send or for the
 * sender's end. Nearly all waits go through with_timeout, where an empty optional means nothing
 * changed in time, while an inner false means the sender is gone.
 */
#include "common/async/watch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "common/async/select.hpp"
#include "common/async/task.hpp"
#include "common/async/tests/support.hpp"

namespace tandor::async {
namespace {

using boost::asio::awaitable;
using testing::AsyncTest;
using namespace std::chrono_literals;

TEST_F(AsyncTest, WatchWakesWaitersWithTheNewestValue) {
  auto [tx, rx] = make_watch<std::string>("initial");
  // Copied before the send, so this receiver's last seen version stays 0 while `rx` moves on to 1.
  auto other = rx;
  auto waiter = [&]() -> awaitable<std::optional<std::string>> {
    auto changed = co_await with_timeout(rx.changed(), 2s);
    if (!changed || !*changed) co_return std::nullopt;
    co_return rx.get();
  };
  auto got = run([&]() -> awaitable<std::optional<std::string>> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = spawn(ex, waiter());
    // Gives the waiter time to park, so the send takes the wake-up path instead of the check made
    // before waiting.
    co_await sleep_for(20ms);
    std::thread([&] { tx.send("from thread"); }).join();
    auto result = co_await task.join();
    co_return result.value_or(std::nullopt);
  }());
  EXPECT_EQ(got, "from thread");
  // The temporary from borrow() holds the watch's lock until the end of the statement, so no other
  // call on this watch may join the same expression.
  EXPECT_EQ(*rx.borrow(), "from thread");

  // Each copy keeps its own place: `other` has not seen the change yet, `rx` has.
  auto seen = run([&]() -> awaitable<std::pair<std::optional<bool>, std::optional<bool>>> {
    auto other_changed = co_await with_timeout(other.changed(), 2s);
    auto rx_changed = co_await with_timeout(rx.changed(), 20ms);
    co_return std::pair(other_changed, rx_changed);
  }());
  EXPECT_EQ(seen.first, true);
  EXPECT_EQ(seen.second, std::nullopt);
}

TEST_F(AsyncTest, WatchCoalescesSendsIntoOneChange) {
  auto [tx, rx] = make_watch<int>(0);
  tx.send(1);
  tx.send(2);
  tx.send(3);
  auto [first, second] = run([&]() -> awaitable<std::pair<std::optional<bool>, std::optional<bool>>> {
    // Three sends raise the version from 0 to 3. This call marks 3 as seen in one step, so the
    // next one has nothing to report and times out.
    auto a = co_await with_timeout(rx.changed(), 2s);
    auto b = co_await with_timeout(rx.changed(), 20ms);
    co_return std::pair(a, b);
  }());
  EXPECT_EQ(first, true);
  EXPECT_EQ(second, std::nullopt);
  EXPECT_EQ(rx.get(), 3);
}

TEST_F(AsyncTest, WatchChangedAfterTheSenderIsGone) {
  struct Case {
    std::string name;
    bool send_before_drop;
    bool drop_while_waiting;
    std::vector<bool> expected;  // what successive changed() calls return
  };
  const Case cases[] = {
      {"nothing unseen", false, false, {false}},
      {"an unseen value is reported first", true, false, {true, false}},
      {"dropped while a receiver waits", false, true, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_watch<int>(0);
    // The optional lets a case destroy the sender at a chosen moment; its destructor marks the
    // sender gone and wakes the waiters.
    std::optional<WatchSender<int>> sender(std::move(tx));
    if (c.send_before_drop) sender->send(1);
    if (!c.drop_while_waiting) sender.reset();
    auto dropper = [&]() -> awaitable<void> {
      co_await sleep_for(20ms);
      // Does nothing in the cases where the sender was dropped before the run.
      sender.reset();
    };
    auto got = run([&]() -> awaitable<std::vector<bool>> {
      auto ex = co_await boost::asio::this_coro::executor;
      auto task = spawn(ex, dropper());
      std::vector<bool> results;
      for (std::size_t i = 0; i < c.expected.size(); ++i) {
        auto changed = co_await with_timeout(rx.changed(), 2s);
        EXPECT_TRUE(changed.has_value()) << "changed() never returned";
        // A timeout is recorded as true, so it cannot pass for the false that a dropped sender
        // should give.
        results.push_back(changed.value_or(true));
      }
      co_await task.join();
      co_return results;
    }());
    EXPECT_EQ(got, c.expected);
  }
}

// The subscriber begins at version 1, already seen, so it can read 5 but its wait times out. `tx`
// stays alive meanwhile; if it were gone, changed() would return false instead of waiting.
TEST(Watch, SubscribersStartAtTheCurrentVersion) {
  auto [tx, rx] = make_watch<int>(0);
  tx.send(5);
  auto late = tx.subscribe();
  EXPECT_EQ(late.get(), 5);
  auto runtime = std::move(build_async_runtime(1).value());
  auto changed = runtime.block_on(with_timeout(late.changed(), 20ms));
  EXPECT_EQ(changed, std::nullopt);
}

}  // namespace
}  // namespace tandor::async
