/*
 * Checks a channel for a single value: the waiter gets either the value or, if the sender leaves
 * without sending, an empty result. The table covers both outcomes, each settled before the wait
 * and during it, the latter from a plain thread. The other tests show that a cancelled wait does
 * not use up the channel, and that a send succeeds only once and only with a live receiver.
 */
#include "common/async/oneshot.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "common/async/select.hpp"
#include "common/async/tests/support.hpp"

namespace tandor::async {
namespace {

using boost::asio::awaitable;
using testing::AsyncTest;
using namespace std::chrono_literals;

TEST_F(AsyncTest, OneshotWaiterGetsTheValueOrTheSendersDeparture) {
  enum class Act { SendBefore, SendFromThreadWhileWaiting, DropWhileWaiting, DropBefore };
  struct Case {
    std::string name;
    Act act;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"sent before the wait", Act::SendBefore, "early"},
      {"sent from a plain thread during the wait", Act::SendFromThreadWhileWaiting, "late"},
      {"sender dropped during the wait", Act::DropWhileWaiting, std::nullopt},
      {"sender dropped before the wait", Act::DropBefore, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_oneshot<std::string>();
    // The optional lets the test destroy the sender at a chosen moment with `reset`.
    std::optional<OneshotSender<std::string>> sender(std::move(tx));
    std::thread actor;
    if (c.act == Act::SendBefore) {
      EXPECT_TRUE(sender->send("early"));
    }
    if (c.act == Act::DropBefore) sender.reset();
    if (c.act == Act::SendFromThreadWhileWaiting || c.act == Act::DropWhileWaiting) {
      actor = std::thread([&] {
        std::this_thread::sleep_for(20ms);
        if (c.act == Act::SendFromThreadWhileWaiting) {
          EXPECT_TRUE(sender->send("late"));
        } else {
          sender.reset();
        }
      });
    }
    auto got = run([&]() -> awaitable<std::optional<std::optional<std::string>>> {
      auto wait = rx.wait();
      // An empty outer optional means the wait timed out; an empty inner one means the sender
      // left, which two of the cases expect.
      co_return co_await with_timeout(std::move(wait), 2s);
    }());
    // Joined before the ASSERT below, which may return early: destroying a joinable `std::thread`
    // terminates the process. The thread also refers to `sender` and `c`.
    if (actor.joinable()) actor.join();
    ASSERT_TRUE(got.has_value()) << "the wait never ended";
    EXPECT_EQ(*got, c.expected);
  }
}

TEST_F(AsyncTest, OneshotCancelledWaitLeavesTheValueForTheNext) {
  auto [tx, rx] = make_oneshot<int>();
  auto got = run([&]() -> awaitable<std::optional<int>> {
    auto first = co_await with_timeout(rx.wait(), 20ms);
    EXPECT_EQ(first, std::nullopt);
    EXPECT_TRUE(tx.send(3));
    // Waits again on the same receiver, with the value already there.
    co_return co_await rx.wait();
  }());
  EXPECT_EQ(got, 3);
}

TEST(Oneshot, SendsOnceAndOnlyToALiveReceiver) {
  auto [tx, rx] = make_oneshot<int>();
  EXPECT_TRUE(tx.send(1));
  EXPECT_FALSE(tx.send(2));
  EXPECT_EQ(rx.try_recv(), 1);
  // The value was moved out by the first receive, and the refused 2 must not appear in its place.
  EXPECT_EQ(rx.try_recv(), std::nullopt);

  auto [tx2, rx2] = make_oneshot<int>();
  { auto gone = std::move(rx2); }
  EXPECT_FALSE(tx2.send(1));
}

}  // namespace
}  // namespace tandor::async
