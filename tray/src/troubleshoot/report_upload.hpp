#pragma once
// "Send report": the report text and the filtered tails of the newest media logs, posted to the
// relay's /diagnostics with the session token; the reply's report id is the support reference.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace tandor::tray {

struct ReportUpload {
  std::string report;
  std::string relay_url;
  std::string token;
  std::optional<std::filesystem::path> diagnostics_dir;
};

struct UploadSent {
  std::string report_id;
};
struct UploadSessionExpired {};
struct UploadFailed {};
using UploadOutcome = std::variant<UploadSent, UploadSessionExpired, UploadFailed>;

struct DiagnosticsUploadLog {
  std::string name;
  std::string contents;
  bool truncated = false;
  std::uint64_t newest_ms = 0;  // sort key only, not sent
};

struct CollectedLogs {
  std::vector<DiagnosticsUploadLog> logs;  // newest first, at most 3
  std::optional<std::string> note;
};

// The three best logs of the folder, filtered line by line; nothing when cancelled.
std::optional<CollectedLogs> collect_upload_logs(const std::filesystem::path& folder, const std::atomic<bool>& cancel);

// "ws"/"wss" relay address to its http(s) /diagnostics endpoint; plain http only to loopback.
Result<std::string> diagnostics_endpoint(std::string_view relay_url);

// The `report_id` of a reply body.
Result<std::string> read_upload_response(std::string_view body);

// The worker's body: the outcome, or nothing when the cancel flag was set.
std::optional<UploadOutcome> send_diagnostics_report(ReportUpload upload, const std::atomic<bool>& cancel);

}  // namespace tandor::tray
