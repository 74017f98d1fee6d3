#pragma once
// `tandor list`: the capturable windows as a table for people or as JSON for the source picker.

#include <string>
#include <vector>

#include "common/error.hpp"
#include "engine/src/capture/capture_target.hpp"

namespace tandor::engine::capture {

// Largest client area first; windows of equal area keep their enumeration order.
void sort_capture_targets(std::vector<CaptureTarget>& targets);

// The table with its header and a line feed after every line, or the empty-list notice.
std::string format_capture_table(const std::vector<CaptureTarget>& targets);

// One compact JSON array of WindowTarget objects and a line feed.
std::string format_capture_json(const std::vector<CaptureTarget>& targets);

// Enumerates, sorts and prints to stdout.
Status run_list_command(bool json);

}  // namespace tandor::engine::capture
