/*
 * Reads the relay's limits from one environment variable, once per process. The text is cut into
 * name=value items, each value is checked as a number and then stored in the member of that name.
 * A refused text leaves the defaults in force and its reason is kept beside them, so the limits
 * can be used either way.
 */
#include "relay/src/server/relay_limits.hpp"

#include <charconv>
#include <cstdint>
#include <string>

#include "relay/src/server/environment.hpp"

namespace tandor::relay::server {
namespace {

struct LimitsRead {
  RelayLimits limits{};
  std::string problem{};
};

Result<std::uint64_t> whole_number(std::string_view name, std::string_view value) {
  std::uint64_t number = 0;
  // from_chars takes neither spaces nor a sign here and reports overflow and empty text as errors.
  // It stops quietly at the first other character, so the end must be compared too: "10s" reads as
  // 10 but is refused.
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size() || number == 0) {
    return fail("TANDOR_RELAY_LIMITS: " + std::string(name) + " needs a whole number above 0");
  }
  return number;
}

// The value is converted to both a duration and a count up front, and the name picks which one is
// stored. A new member of RelayLimits can be overridden only once it has a branch here.
Status set_limit(RelayLimits& limits, std::string_view name, std::uint64_t value) {
  const auto ms = milliseconds(static_cast<milliseconds::rep>(value));
  const auto count = static_cast<std::size_t>(value);
  if (name == "max_connections") limits.max_connections = count;
  else if (name == "idle_keep_alive") limits.idle_keep_alive = ms;
  else if (name == "request_head") limits.request_head = ms;
  else if (name == "answer_write") limits.answer_write = ms;
  else if (name == "keep_alive_idle") limits.keep_alive_idle = ms;
  else if (name == "keep_alive_interval") limits.keep_alive_interval = ms;
  else if (name == "keep_alive_probes") limits.keep_alive_probes = static_cast<int>(value);
  else if (name == "unread_body_drain") limits.unread_body_drain = ms;
  else if (name == "unread_body_drain_bytes") limits.unread_body_drain_bytes = count;
  else if (name == "upgrade_handshake") limits.upgrade_handshake = ms;
  else if (name == "without_role") limits.without_role = ms;
  else if (name == "silence") limits.silence = ms;
  else if (name == "message_write") limits.message_write = ms;
  else if (name == "outgoing_bytes") limits.outgoing_bytes = count;
  else if (name == "failed_joins_per_connection") limits.failed_joins_per_connection = count;
  else if (name == "failed_joins_per_address") limits.failed_joins_per_address = count;
  else if (name == "failed_join_window") limits.failed_join_window = ms;
  else if (name == "auth_starts_per_address") limits.auth_starts_per_address = count;
  else if (name == "auth_start_window") limits.auth_start_window = ms;
  else return fail("TANDOR_RELAY_LIMITS: unknown limit " + std::string(name));
  return {};
}

LimitsRead read_limits() {
  LimitsRead read;
  auto text = read_environment("TANDOR_RELAY_LIMITS");
  if (!text) return read;
  auto parsed = parse_relay_limits(*text);
  // The limits are replaced only as a whole: when a later item is refused, the earlier good ones
  // are dropped with it.
  if (parsed) read.limits = *parsed;
  else read.problem = parsed.error().message();
  return read;
}

const LimitsRead& process_limits() {
  // Initialised once, even if several threads come first together, and kept until the process
  // ends. The reference and the string_view handed out below point into it, and later changes to
  // the environment go unseen.
  static const LimitsRead read = read_limits();
  return read;
}

}  // namespace

// Works on its own copy of the base, so a failure changes nothing for the caller. Items apply from
// left to right and a repeated name takes its last value: "silence=5000,silence=7000" ends at 7000
// ms.
Result<RelayLimits> parse_relay_limits(std::string_view text, RelayLimits base) {
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    // Without a comma this was the last item and the rest becomes empty, which ends the loop. A
    // trailing comma ends it too, while an empty item between two commas fails for want of an
    // equals sign.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) return fail("TANDOR_RELAY_LIMITS: expected name=value, got " + std::string(item));
    const std::string_view name = item.substr(0, equals);
    auto value = whole_number(name, item.substr(equals + 1));
    if (!value) return fail(value.error());
    if (auto set = set_limit(base, name, *value); !set) return fail(set.error());
  }
  return base;
}

const RelayLimits& relay_limits() { return process_limits().limits; }

std::string_view relay_limits_problem() { return process_limits().problem; }

}  // namespace tandor::relay::server
