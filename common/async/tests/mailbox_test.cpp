/*
 * Checks a mailbox whose consumer receives items, nudges and the final end through one `Mail`
 * value. The plain tests poll with `try_recv` on one thread to pin down precedence, limits and
 * closing. The `MailboxWaits` tests park a spawned consumer in `recv`, then wake it from another
 * thread or abort it. A nudge carries no data and surfaces only after the queued items, so several
 * pending ones can merge into one.
 */
#include "common/async/mailbox.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/async/task.hpp"
#include "common/async/tests/support.hpp"

namespace tandor::async {
namespace {

using boost::asio::awaitable;
using testing::AsyncTest;
using namespace std::chrono_literals;

// What the consumer saw, as text: items by value, "nudge" for a nudge, "end" at the end.
std::string describe(const Mail<int>& mail) {
  // The order of the checks matters: mail with neither an item nor a nudge is read as the end.
  if (mail.item) return std::to_string(*mail.item);
  return mail.nudged ? "nudge" : "end";
}

TEST(Mailbox, ItemsGoFirstAndOneNudgeStandsForMany) {
  auto [tx, rx] = make_mailbox<int>();
  EXPECT_TRUE(tx.nudge());
  EXPECT_EQ(tx.send(1), TrySend::Sent);
  EXPECT_TRUE(tx.nudge());
  EXPECT_EQ(tx.send(2), TrySend::Sent);
  std::vector<std::string> seen;
  // While `tx` lives, an empty mailbox gives nullopt, which stops the loop after the nudge. A
  // premature end would be recorded as "end" and fail the comparison.
  while (auto mail = rx.try_recv()) {
    seen.push_back(describe(*mail));
    if (mail->ended()) break;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "nudge"}));
  { auto gone = std::move(tx); }
  ASSERT_TRUE(rx.try_recv());
  // This is a second receive after the one above, so the end has to be reported again on each call
  // and not just once.
  EXPECT_TRUE(rx.try_recv()->ended()) << "every producer gone, nothing left";
}

TEST(Mailbox, BoundsInItemsAndBytesRefuseWithoutWaiting) {
  struct Case {
    MailboxLimits limits;
    std::vector<std::size_t> sizes;
    std::vector<TrySend> expected;
  };
  // Nothing is received between the sends, so sizes add up. In the last case 5 fits, 5 + 6 = 11
  // exceeds 10, and 5 + 5 = 10 just fits, which shows that a refused item is not counted.
  const Case cases[] = {
      {{.items = 2}, {1, 1, 1}, {TrySend::Sent, TrySend::Sent, TrySend::Full}},
      {{.bytes = 10}, {4, 6, 1}, {TrySend::Sent, TrySend::Sent, TrySend::Full}},
      {{.bytes = 10}, {11, 10}, {TrySend::Full, TrySend::Sent}},  // too big on its own never fits
      {{.items = 3, .bytes = 10}, {5, 6, 5}, {TrySend::Sent, TrySend::Full, TrySend::Sent}},
  };
  for (const auto& c : cases) {
    auto [tx, rx] = make_mailbox<int>(c.limits);
    for (std::size_t i = 0; i < c.sizes.size(); ++i) EXPECT_EQ(tx.send(0, c.sizes[i]), c.expected[i]) << i;
  }
  // The bytes leave the count when the consumer takes the item.
  auto [tx, rx] = make_mailbox<int>({.bytes = 10});
  ASSERT_EQ(tx.send(1, 10), TrySend::Sent);
  EXPECT_EQ(tx.send(2, 1), TrySend::Full);
  ASSERT_EQ(*rx.try_recv()->item, 1);
  EXPECT_EQ(tx.send(3, 10), TrySend::Sent);
}

TEST(Mailbox, AClosedMailboxRefusesAndDropsWhatItHeld) {
  auto [tx, rx] = make_mailbox<std::shared_ptr<int>>();
  auto held = std::make_shared<int>(7);
  ASSERT_EQ(tx.send(held), TrySend::Sent);
  rx.close();
  // The queue held the second share of the pointer; a count of 1 means `close` itself destroyed
  // the item, while the receiver object still exists.
  EXPECT_EQ(held.use_count(), 1) << "queued items are released on close";
  EXPECT_EQ(tx.send(held), TrySend::Closed);
  EXPECT_FALSE(tx.nudge());
  EXPECT_EQ(MailboxSender<int>().send(1), TrySend::Closed) << "an empty sender";
}

class MailboxWaits : public AsyncTest {};

awaitable<std::vector<std::string>> consume(MailboxReceiver<int>& rx) {
  std::vector<std::string> seen;
  for (;;) {
    Mail<int> mail = co_await rx.recv();
    seen.push_back(describe(mail));
    if (mail.ended()) co_return seen;
  }
}

TEST_F(MailboxWaits, AParkedConsumerIsWokenByProducersOnOtherThreads) {
  auto seen = run([](Runtime::Executor executor) -> awaitable<std::vector<std::string>> {
    auto [tx, rx] = make_mailbox<int>();
    // `consume` keeps a reference to `rx` in this frame, so the consumer must be joined before the
    // frame ends.
    auto consumer = spawn(executor, consume(rx));
    co_await sleep_for(20ms);  // parked
    // The only sender moves into the thread's closure. It goes away when the thread finishes, and
    // that brings the consumer its "end".
    std::thread producer([tx = std::move(tx)]() mutable {
      for (int i = 0; i < 100; ++i) (void)tx.send(i);
      (void)tx.nudge();
      // Gives the consumer time to take the first nudge; two pending at once would arrive as one,
      // and two are expected.
      std::this_thread::sleep_for(5ms);
      (void)tx.nudge();
    });
    producer.join();
    auto result = co_await consumer.join();
    co_return result ? *result : std::vector<std::string>{"failed"};
  }(executor()));
  std::vector<std::string> expected;
  for (int i = 0; i < 100; ++i) expected.push_back(std::to_string(i));
  expected.insert(expected.end(), {"nudge", "nudge", "end"});
  EXPECT_EQ(seen, expected);
}

TEST_F(MailboxWaits, AnAbortedConsumerStopsWaitingAndLeavesTheItems) {
  const bool ok = run([](Runtime::Executor executor) -> awaitable<bool> {
    auto [tx, rx] = make_mailbox<int>();
    auto consumer = spawn(executor, consume(rx));
    co_await sleep_for(20ms);
    consumer.abort();
    auto ended = co_await consumer.join();
    const bool aborted = !ended && ended.error().kind == JoinErrorKind::Aborted;
    (void)tx.send(5);
    // The 5 was sent after the abort. Finding it here shows that the aborted wait left nothing
    // behind that would take it.
    auto left = rx.try_recv();
    co_return aborted && left && left->item == 5;
  }(executor()));
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace tandor::async
