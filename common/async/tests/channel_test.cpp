/*
 * Checks what senders and receivers may rely on: queued items come out in order before the end is
 * seen, sends are refused once the receiver is closed or gone, and a full bounded channel makes a
 * sender wait. Where both ends must act at once, one side is spawned as a task and the other runs
 * in the coroutine passed to `run`. Several waits go through `with_timeout`, so a lost wake-up
 * shows as nullopt instead of a stuck test. Short sleeps give the waiting side time to park before
 * the other side acts.
 */
#include "common/async/channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/async/select.hpp"
#include "common/async/task.hpp"
#include "common/async/tests/support.hpp"

namespace tandor::async {
namespace {

using boost::asio::awaitable;
using testing::AsyncTest;
using namespace std::chrono_literals;

// Unbounded and bounded channels behind one face, so the close rules are checked on both.
struct AnyChannel {
  // Sets exactly one of the two sender optionals, and the rest of the struct tells the kinds apart
  // by which one that is. The capacity of 8 is above the longest queue in the case table, so no
  // bounded case fills up.
  static AnyChannel make(bool bounded) {
    AnyChannel c;
    if (bounded) {
      auto [tx, rx] = make_bounded<int>(8);
      c.bounded = std::move(tx);
      c.rx = std::move(rx);
    } else {
      auto [tx, rx] = make_unbounded<int>();
      c.unbounded = std::move(tx);
      c.rx = std::move(rx);
    }
    return c;
  }

  // Full and Closed both come back as false, so a false means "closed" only while fewer than 8
  // items are queued. Must not be called after `drop_sender`: `unbounded` would then be
  // dereferenced empty.
  bool send(int v) {
    if (bounded) return bounded->try_send(v) == TrySend::Sent;
    return unbounded->send(v);
  }

  // Resetting the empty optional does nothing, so both can be reset without asking which is in
  // use. The struct holds the channel's one sender, which makes this the departure of the last
  // sender.
  void drop_sender() {
    bounded.reset();
    unbounded.reset();
  }

  std::optional<UnboundedSender<int>> unbounded;
  std::optional<BoundedSender<int>> bounded;
  Receiver<int> rx;
};

// Returns only when `recv` yields an empty optional, the end of the stream. `rx` is held by
// reference, so it has to outlive the coroutine.
awaitable<std::vector<int>> receive_all(Receiver<int>& rx) {
  std::vector<int> got;
  while (auto item = co_await rx.recv()) got.push_back(*item);
  co_return got;
}

// Everything received until the end of the stream; nullopt if the end does not come in time.
awaitable<std::optional<std::vector<int>>> drain(Receiver<int>& rx) {
  // The two empty outcomes differ: an empty vector means the stream ended without items, nullopt
  // means it had not ended after 5 seconds.
  auto all = receive_all(rx);
  co_return co_await with_timeout(std::move(all), 5s);
}

TEST_F(AsyncTest, ReceiverDrainsQueueThenSeesEndWhileWaiting) {
  enum class End { LastSenderDropped, ReceiverClosed };
  struct Case {
    std::string name;
    bool bounded;
    std::vector<int> queued;
    End end;
  };
  const Case cases[] = {
      {"unbounded, empty, sender dropped", false, {}, End::LastSenderDropped},
      {"unbounded, queued, sender dropped", false, {1, 2, 3}, End::LastSenderDropped},
      {"unbounded, queued, receiver closed", false, {1, 2}, End::ReceiverClosed},
      {"bounded, empty, sender dropped", true, {}, End::LastSenderDropped},
      {"bounded, queued, sender dropped", true, {4, 5}, End::LastSenderDropped},
      {"bounded, queued, receiver closed", true, {6}, End::ReceiverClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto channel = AnyChannel::make(c.bounded);
    for (int v : c.queued) ASSERT_TRUE(channel.send(v));
    // The end arrives from another task once the receiver has drained the queue and is waiting.
    auto ender = [&]() -> awaitable<void> {
      // The delay lets `drain` take the queued items first, so the end has to wake a parked
      // receiver and is not merely found on the next call.
      co_await sleep_for(20ms);
      if (c.end == End::LastSenderDropped) {
        channel.drop_sender();
      } else {
        channel.rx.close();
      }
    };
    auto got = run([&]() -> awaitable<std::optional<std::vector<int>>> {
      auto ex = co_await boost::asio::this_coro::executor;
      auto end = spawn(ex, ender());
      auto items = co_await drain(channel.rx);
      // The ender refers to `c` and `channel` in the enclosing loop, so it is joined before this
      // coroutine finishes and the loop moves on.
      co_await end.join();
      co_return items;
    }());
    ASSERT_TRUE(got.has_value()) << "receiver never saw the end";
    EXPECT_EQ(*got, c.queued);
    // Only this ending leaves a sender to try: after `drop_sender` both optionals are empty.
    if (c.end == End::ReceiverClosed) {
      EXPECT_FALSE(channel.send(9));
    }
  }
}

TEST_F(AsyncTest, EndComesOnlyWithTheLastSenderCopy) {
  auto [tx, rx] = make_unbounded<int>();
  // One copy and one move leave exactly two live senders. Had `tx` been copied twice, it would
  // remain as a third and the end would not come while the test waits.
  std::optional<UnboundedSender<int>> first(tx);
  std::optional<UnboundedSender<int>> second(std::move(tx));
  auto got = run([&]() -> awaitable<std::optional<std::vector<int>>> {
    auto producer = [&]() -> awaitable<void> {
      co_await sleep_for(10ms);
      first.reset();
      co_await sleep_for(10ms);
      // The 7 is sent after `first` has gone, so it arrives only if losing one of two senders left
      // the stream open.
      second->send(7);
      second.reset();
    };
    auto ex = co_await boost::asio::this_coro::executor;
    auto task = spawn(ex, producer());
    auto items = co_await drain(rx);
    co_await task.join();
    co_return items;
  }());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::vector<int>{7});
}

TEST_F(AsyncTest, GoneReceiverRefusesEverySend) {
  auto [tx, rx] = make_unbounded<int>();
  auto [btx, brx] = make_bounded<int>(1);
  // Fills the single slot, so the later `send(2)` has to wait for room.
  ASSERT_EQ(btx.try_send(1), TrySend::Sent);
  auto blocked_send = [&]() -> awaitable<bool> { co_return co_await btx.send(2); };
  auto result = run([&]() -> awaitable<std::optional<JoinResult<bool>>> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto blocked = spawn(ex, blocked_send());
    co_await sleep_for(20ms);
    EXPECT_FALSE(blocked.is_finished()) << "send on a full channel did not wait";
    { auto gone = std::move(brx); }
    co_return co_await with_timeout(blocked.join(), 2s);
  }());
  ASSERT_TRUE(result.has_value()) << "blocked sender was not woken";
  ASSERT_TRUE(result->has_value());
  // Three layers are peeled off here: the optional from `with_timeout`, the join result, and the
  // bool that `send` returned. The bool is false because the receiver went away while the send was
  // waiting.
  EXPECT_FALSE(**result);

  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(3));
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(btx.try_send(4), TrySend::Closed);
  EXPECT_FALSE(run(btx.send(5)));
}

TEST_F(AsyncTest, PlainThreadsSendIntoUnboundedChannel) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  auto [tx, rx] = make_unbounded<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread owns a copy of the sender, and the original is dropped below. The stream
    // therefore ends only when all four closures are destroyed, which lets `drain` run before the
    // joins.
    threads.emplace_back([sender = tx, t] {
      for (int i = 0; i < kPerThread; ++i) EXPECT_TRUE(sender.send(t * kPerThread + i));
    });
  }
  { auto last = std::move(tx); }
  auto got = run(drain(rx));
  for (auto& t : threads) t.join();
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::vector<int> next(kThreads, 0);  // each thread's items arrive in its own order
  for (int v : *got) {
    // A value tells where it came from: 4003 is thread 4003 / 2000 = 2 and item 4003 % 2000 = 3.
    // Threads may interleave, but each one's items must count up from 0.
    int t = v / kPerThread;
    EXPECT_EQ(v % kPerThread, next[t]++);
  }
}

TEST_F(AsyncTest, BoundedTrySendReportsFullAndClosed) {
  auto [tx, rx] = make_bounded<int>(2);
  EXPECT_EQ(tx.try_send(1), TrySend::Sent);
  EXPECT_EQ(tx.try_send(2), TrySend::Sent);
  // A refused item is not queued, which is why the receives below yield 1, 2 and 4, without 3 or
  // 5.
  EXPECT_EQ(tx.try_send(3), TrySend::Full);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(tx.try_send(4), TrySend::Sent);
  EXPECT_EQ(tx.try_send(5), TrySend::Full);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), 4);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  rx.close();
  // The queue is empty here, so there would be room: the close alone decides the answer.
  EXPECT_EQ(tx.try_send(6), TrySend::Closed);
}

TEST_F(AsyncTest, BoundedSendWaitsForRoomAndKeepsOrder) {
  auto [tx, rx] = make_bounded<int>(1);
  ASSERT_EQ(tx.try_send(1), TrySend::Sent);
  auto sender = [&]() -> awaitable<bool> { co_return co_await tx.send(2); };
  auto got = run([&]() -> awaitable<std::vector<int>> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto blocked = spawn(ex, sender());
    co_await sleep_for(20ms);
    EXPECT_FALSE(blocked.is_finished());
    std::vector<int> items;
    // Taking the 1 frees the only slot, which lets the parked `send(2)` finish.
    auto first = co_await rx.recv();
    auto second = co_await rx.recv();  // moved in by the unblocked sender
    // -1 is never sent, so a stream that ended early shows up as a wrong item in the final
    // comparison.
    items.push_back(first.value_or(-1));
    items.push_back(second.value_or(-1));
    auto sent = co_await blocked.join();
    EXPECT_TRUE(sent.has_value() && *sent);
    co_return items;
  }());
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST_F(AsyncTest, CancelledWaitsLeaveTheChannelWorking) {
  auto [tx, rx] = make_unbounded<int>();
  auto [btx, brx] = make_bounded<int>(1);
  ASSERT_EQ(btx.try_send(1), TrySend::Sent);
  run([&]() -> awaitable<void> {
    // A receiver that gave up must not swallow the next item.
    auto gave_up = co_await with_timeout(rx.recv(), 20ms);
    EXPECT_EQ(gave_up, std::nullopt);
    EXPECT_TRUE(tx.send(5));
    auto next = co_await with_timeout(rx.recv(), 2s);
    // The outer optional says whether the wait ended in time, the inner one whether it brought an
    // item or the end of the stream.
    EXPECT_EQ(next, std::optional<std::optional<int>>(5));

    // A sender that gave up delivers nothing and leaves no claim on the room.
    auto send_gave_up = co_await with_timeout(btx.send(2), 20ms);
    EXPECT_EQ(send_gave_up, std::nullopt);
    EXPECT_EQ(brx.try_recv(), 1);
    EXPECT_EQ(brx.try_recv(), std::nullopt);
    // With a capacity of 1 this would report Full if the abandoned send still held a place.
    // Receiving nothing after the 1 has already shown that the 2 was not delivered late.
    EXPECT_EQ(btx.try_send(3), TrySend::Sent);
    EXPECT_EQ(brx.try_recv(), 3);
  }());
}

// An item holding a sender of its own channel: destroying it takes the channel's lock, so the
// receiver must drop its queue unlocked (under the lock this would hang).
struct Loop {
  std::shared_ptr<UnboundedSender<Loop>> back;
};

TEST(Channel, ReceiverDropsItemsOutsideItsLock) {
  auto [tx, rx] = make_unbounded<Loop>();
  // The queued item now keeps a sender of the channel that holds it, a cycle that lasts until the
  // receiver goes and the queue is dropped.
  ASSERT_TRUE(tx.send(Loop{std::make_shared<UnboundedSender<Loop>>(tx)}));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(Loop{}));
}

}  // namespace
}  // namespace tandor::async
