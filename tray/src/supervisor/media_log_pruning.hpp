#pragma once
// Old media diagnostics logs go before every engine start: anything older than 7 days, then the
// oldest beyond 64 files or 256 MiB.

#include <filesystem>
#include <string_view>

#include "common/clock.hpp"

namespace tandor::tray {

// "tandor-media-" followed by anything, with the extension exactly "jsonl".
bool is_prunable_media_log(std::string_view file_name);

// Failures never stop it: a folder that cannot be listed is left alone, a file that cannot be
// deleted stays and the next oldest goes in its place.
void prune_media_logs(const std::filesystem::path& folder, Clock::WallTime now = std::chrono::system_clock::now());

}  // namespace tandor::tray
