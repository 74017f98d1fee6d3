#pragma once
// The windows the engine can capture, from `tandor list --json` run as a bounded child.

#include <atomic>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "platform/process/child_process.hpp"
#include "tray/src/supervisor/window_target.hpp"

namespace tandor::tray {

// The first line of `out` that begins with "[" (after leading white space), read as an array
// of windows; no such line gives an empty list.
Result<std::vector<WindowTarget>> parse_window_list(std::string_view out);

// "exit code: N", or for a code with its top bit set "exit code: 0x…".
std::string describe_exit_code(std::uint32_t code);

// `command` is a prepared engine command; "list" and "--json" are appended.
Result<std::vector<WindowTarget>> list_capture_windows_with(process::ChildCommand command, const std::atomic<bool>& cancel);
Result<std::vector<WindowTarget>> list_capture_windows(const std::atomic<bool>& cancel);

}  // namespace tandor::tray
