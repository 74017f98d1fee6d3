#pragma once
// Usage accounting is off unless TANDOR_USAGE_LOGS is exactly "1".

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <optional>
#include <string_view>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "relay/src/usage/meter.hpp"

namespace tandor::relay::usage {

// Only the one character "1" turns logging on: no trimming, no other spelling of true.
bool usage_logs_enabled(std::optional<std::string_view> value);

// Reads TANDOR_USAGE_LOGS. Off: no meter (null), so nothing is recorded and nothing printed.
// On: the meter, its writer thread and its minute logger, detached on `executor`.
Result<std::shared_ptr<Meter>> start_usage_meter(const boost::asio::any_io_executor& executor,
                                                 const Clock& clock);

}  // namespace tandor::relay::usage
