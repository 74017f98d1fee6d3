#pragma once
// How the most recent connection attempts ended, from the tails of the newest media logs: up to
// three English verdict lines, notices about an incomplete scan, and the newest outcome.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"

namespace tandor::tray {

enum class ConnectionOutcome : std::uint8_t { Established = 0, Failed = 1, Unfinished = 2 };

struct LatestConnection {
  std::uint64_t at_unix_ms = 0;
  ConnectionOutcome outcome = ConnectionOutcome::Unfinished;
  friend bool operator==(const LatestConnection&, const LatestConnection&) = default;
};

struct SessionLogSummary {
  std::vector<std::string> lines;
  std::optional<LatestConnection> latest;
};

// Never fails: every problem is a line. A set cancel flag gives an empty summary.
SessionLogSummary summarize_session_logs(const std::filesystem::path& folder, const std::atomic<bool>& cancel,
                                         const Clock& clock = system_clock());

}  // namespace tandor::tray
