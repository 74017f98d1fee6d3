/*
 * Reads the switch and, when it is on, builds from the sink upwards: the writer, the meter that
 * prints to it, then the task that keeps the meter advancing.
 */
#include "relay/src/usage/usage_switch.hpp"

#include "common/async/task.hpp"
#include "common/environment.hpp"
#include "relay/src/usage/line_writer.hpp"
#include "relay/src/usage/minute_logger.hpp"

namespace tandor::relay::usage {

// An unset variable compares unequal to "1".
bool usage_logs_enabled(std::optional<std::string_view> value) { return value == "1"; }

Result<std::shared_ptr<Meter>> start_usage_meter(const boost::asio::any_io_executor& executor,
                                                 const Clock& clock) {
  const std::optional<std::string> value = env_text("TANDOR_USAGE_LOGS");
  if (!usage_logs_enabled(value)) return nullptr;
  auto writer = UsageLineWriter::start();
  if (!writer) return fail(std::move(writer.error()).context("could not start the usage meter"));
  // The meter keeps a reference to the clock, which must outlive it.
  auto meter = std::make_shared<Meter>(clock, std::move(*writer));
  async::spawn(executor, log_usage_minutes(meter));
  return meter;
}

}  // namespace tandor::relay::usage
