#pragma once
// The test binary's one media diagnostics log: installed before the first test (the slot is
// set once per process) and read back line by line. Tests tell their lines apart by role.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.hpp"

#include <filesystem>

namespace tandor::engine::testing {

// The log file itself.
std::filesystem::path media_log_path();

// Every line of the log so far with this role, parsed, in file order.
std::vector<json::Value> media_log_lines(std::string_view role);

// Waits until the log holds a line with this role and event; that line, or null after `limit`.
json::Value wait_for_media_event(std::string_view role, std::string_view event,
                                 std::chrono::milliseconds limit = std::chrono::seconds(5));

// Events of `role` in file order, after a marker line of the same role has been seen: whatever
// was queued before the marker is then in the file.
std::vector<std::string> media_events_before_marker(std::string_view role);

}  // namespace tandor::engine::testing
