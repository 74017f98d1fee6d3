#pragma once
// The task that closes each minute shortly after its boundary, so a quiet relay still prints one
// line a minute.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "relay/src/usage/meter.hpp"

namespace tandor::relay::usage {

using UsageSleep = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

// Milliseconds from `now_ms` to the next minute boundary: 1 to 60,000.
std::chrono::milliseconds next_log_delay(std::uint64_t now_ms);

// Never returns; ends only when the runtime cancels its wait. Sleeps on the runtime's timer.
boost::asio::awaitable<void> log_usage_minutes(std::shared_ptr<Meter> meter);

// The same loop with the sleep supplied, so tests can step the meter's clock instead.
boost::asio::awaitable<void> log_usage_minutes(std::shared_ptr<Meter> meter, UsageSleep sleep);

}  // namespace tandor::relay::usage
