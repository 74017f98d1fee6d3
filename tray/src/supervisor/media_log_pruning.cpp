/*
 * Deletes old media logs from one folder in two passes. The first walks the folder, removes
 * matching files past the age limit and remembers the rest with time and size; the second sorts
 * those and removes the oldest until both the count and the byte total fit.
 */
#include "tray/src/supervisor/media_log_pruning.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace tandor::tray {
namespace {

constexpr auto kMaxAge = std::chrono::seconds(604800);
constexpr std::size_t kMaxFiles = 64;
constexpr std::uintmax_t kMaxBytes = 268435456;

struct KeptLog {
  std::filesystem::file_time_type written;
  std::uintmax_t size;
  std::filesystem::path path;
};

bool remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::remove(path, ec) && !ec;
}

}  // namespace

bool is_prunable_media_log(std::string_view name) {
  if (!name.starts_with("tandor-media-")) return false;
  auto dot = name.rfind('.');
  // A name that is only ".jsonl" has no extension.
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "jsonl";
}

void prune_media_logs(const std::filesystem::path& folder, Clock::WallTime now) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return;
  // File times use their own clock, whose epoch may differ from the system clock's, so `now` is
  // converted before comparing.
  const auto file_now = std::filesystem::file_time_type::clock::from_sys(now);
  std::vector<KeptLog> kept;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A listing that breaks off still leaves the second pass the logs found so far.
    if (ec) break;
    const auto& entry = *it;
    if (!is_prunable_media_log(entry.path().filename().string())) continue;
    std::error_code entry_ec;
    auto written = entry.last_write_time(entry_ec);
    if (entry_ec) continue;
    if (written > file_now) continue;  // a future time: left alone
    if (file_now - written > kMaxAge) {
      (void)remove_file(entry.path());
      continue;
    }
    // Anything but a regular file adds no bytes, yet still counts towards the file limit.
    auto size = entry.is_regular_file(entry_ec) ? entry.file_size(entry_ec) : 0;
    if (entry_ec) size = 0;
    kept.push_back({written, size, entry.path()});
  }
  std::sort(kept.begin(), kept.end(), [](const KeptLog& a, const KeptLog& b) { return a.written < b.written; });
  std::size_t count = kept.size();
  std::uintmax_t total = 0;
  for (const auto& log : kept) total += log.size;
  for (const auto& log : kept) {
    // With 70 logs of 1 MiB the bytes fit but the count does not, so the six oldest go.
    if (count <= kMaxFiles && total <= kMaxBytes) break;
    if (!remove_file(log.path)) continue;
    --count;
    total -= std::min(total, log.size);
  }
}

}  // namespace tandor::tray
