#pragma once
// The engine's media diagnostics logs as files: their names, their build ids, and a bounded tail.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tandor::tray {

inline constexpr std::size_t kLogTailBytes = 131072;

// The engine's pid from "tandor-media-{1 to 4294967295, no leading zero}.jsonl"; nothing otherwise.
std::optional<std::uint32_t> parse_media_log_name(std::string_view name);

// 7 to 40 hexadecimal characters, either case.
bool is_build_id(std::string_view text);

struct LogTail {
  std::string bytes;
  bool truncated = false;
};

// The last 128 KiB of the file; when the file is longer, the partial first line is dropped.
Result<LogTail> read_log_tail(const std::filesystem::path& path);

// "recorded with a future clock", "less than a minute ago", "N min ago", "N h ago", "N days ago".
std::string describe_log_age(std::uint64_t event_ms, std::uint64_t now_ms);

}  // namespace tandor::tray
