#pragma once
// No log line leaves the computer as written: each is rebuilt from allow-lists, so that only
// known event kinds, roles, counters, timings, state words and fixed vocabulary pass, and free
// text, addresses and identifiers stay behind.

#include <optional>
#include <string_view>

#include "common/json/value.hpp"

namespace tandor::tray {

// The rebuilt line, or nothing when it must not be uploaded.
std::optional<json::Value> sanitize_log_event(const json::Value& line);

// 32 hexadecimal characters, either case (a diagnostic session's id).
bool is_support_reference(std::string_view text);
// 32 characters 0-9 a-f (the relay's report id).
bool is_report_id(std::string_view text);

}  // namespace tandor::tray
