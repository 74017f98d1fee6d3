/*
 * Reads the meter's clock, sleeps until the next minute boundary and advances the meter, over and
 * over.
 */
#include "relay/src/usage/minute_logger.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace tandor::relay::usage {
namespace {

boost::asio::awaitable<void> sleep_on_timer(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace

std::chrono::milliseconds next_log_delay(std::uint64_t now_ms) {
  // At 125,000 the remainder is 5,000 and the delay 55,000. On a boundary the delay is a full
  // 60,000, never zero, so the loop cannot spin.
  return std::chrono::milliseconds(kMinuteMs - now_ms % kMinuteMs);
}

boost::asio::awaitable<void> log_usage_minutes(std::shared_ptr<Meter> meter) {
  UsageSleep sleep = sleep_on_timer;
  // Not a coroutine itself: the returned task's frame owns both arguments.
  return log_usage_minutes(std::move(meter), std::move(sleep));
}

boost::asio::awaitable<void> log_usage_minutes(std::shared_ptr<Meter> meter, UsageSleep sleep) {
  for (;;) {
    // A wake-up a little early only accumulates; the next delay is then short.
    co_await sleep(next_log_delay(unix_millis(meter->clock().wall_now())));
    meter->advance();
  }
}

}  // namespace tandor::relay::usage
