/*
 * Runs the signal reader against a fake relay and a hand-driven clock to check when silence ends
 * the connection. The test task advances the clock or the relay's byte count, then sleeps in real
 * time so the reader's watch can notice the change. The fake's read stays pending until the reader
 * calls shut_down, which ends the incoming channel and leaves the reason in the shared
 * ConnectionEnd.
 */
#include "signal/src/client/signal_tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "common/async/runtime.hpp"
#include "common/async/select.hpp"
#include "common/async/task.hpp"

namespace tandor::signal::client {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A relay that sends nothing unless told, whose socket the reader cuts with `shut_down`.
class QuietRelay final : public RelayConnection {
 public:
  explicit QuietRelay(Strand strand) : strand_(std::move(strand)) {}
  const Strand& strand() const override { return strand_; }
  // Stays pending until shut_down sets cut, then reports a failure at the next 1 ms poll, as a
  // broken socket would.
  asio::awaitable<Message> read() override {
    while (!cut) co_await async::sleep_for(1ms);
    co_return Message{Message::Kind::Failed, "no close frame (cut)"};
  }
  asio::awaitable<bool> write_text(std::string) override { co_return true; }
  asio::awaitable<bool> ping() override { co_return true; }
  asio::awaitable<void> close() override { co_return; }
  void shut_down() override { cut = true; }
  std::uint64_t received_bytes() const override { return received; }

  // Atomic because the test raises it while the reader may be looking at it.
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> cut{false};

 private:
  Strand strand_;
};

// The deadline reads the clock it is given, so a driven clock walks it through minutes at once.
TEST(SignalSilence, TheReaderGivesUpAfterTheLimitOfSilenceAndAnythingHeardPutsItOff) {
  auto runtime = async::build_async_runtime(2);
  ASSERT_TRUE(runtime);
  ManualClock clock;
  runtime->block_on([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto relay = std::make_shared<QuietRelay>(async::new_strand(executor));
    auto incoming = async::make_unbounded<Signal>();
    auto stop = async::make_watch<bool>(false);
    auto ended = std::make_shared<ConnectionEnd>();
    auto reader = async::spawn(
        executor, run_signal_reader(relay, std::move(incoming.sender),
                                    StopFlag{std::make_shared<async::WatchSender<bool>>(std::move(stop.sender)), stop.receiver},
                                    ended, SilenceLimit{45s, 1ms, &clock}));
    // Long enough for the watch to look many times.
    auto open_after_a_look = [&]() -> asio::awaitable<bool> {
      // This is real time and leaves the manual clock where it is; at one look per millisecond the
      // watch gets many chances to act.
      co_await async::sleep_for(30ms);
      co_return !reader.is_finished();
    };

    clock.advance(44s);
    EXPECT_TRUE(co_await open_after_a_look()) << "ended before the limit";
    // Heard at 44 s, which moves the deadline from 45 s to 89 s. The look that follows must come
    // before the next advance, so that the watch notes the bytes at 44 s.
    relay->received += 2;  // a pong
    EXPECT_TRUE(co_await open_after_a_look());
    // The clock is at 46 s: past 45 s from the start, but 2 s after the last bytes.
    clock.advance(2s);
    EXPECT_TRUE(co_await open_after_a_look()) << "what was heard did not count";
    // Now 88 s, which is 44 s of silence.
    clock.advance(42s);
    EXPECT_TRUE(co_await open_after_a_look()) << "the limit was counted from the start, not from what was heard";
    // At 89 s the silence is exactly 45 s, and reaching the limit is enough to end it.
    clock.advance(1s);
    // The outer result tells whether the wait finished within 5 s, the inner one whether a signal
    // came or the channel ended.
    auto end = co_await async::with_timeout(incoming.receiver.recv(), 5s);
    EXPECT_TRUE(end && !*end) << "incoming did not end at the limit";
    co_await reader.join();
    EXPECT_TRUE(relay->cut);
    std::lock_guard lock(ended->mutex);
    EXPECT_EQ(ended->why, std::optional<std::string>("nothing came from it for 45 s"));
  }());
}

}  // namespace
}  // namespace tandor::signal::client
