#pragma once
// The body of a troubleshooting report upload, its checks, and the envelope it is stored in.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandor::relay::diagnostics {

inline constexpr std::size_t kMaxReportBytes = 32768;
inline constexpr std::size_t kMaxLogs = 3;
inline constexpr std::size_t kMaxLogContentsBytes = 131072;

struct DiagnosticsUploadLog {
  std::string name{};
  std::string contents{};
  bool truncated = false;
};

struct DiagnosticsUploadRequest {
  std::uint32_t schema = 0;
  std::string report{};
  std::vector<DiagnosticsUploadLog> logs{};
};

// Every member required, none unknown or repeated, each record as an object or as an array of
// its values; nothing but JSON white space around the value.
std::optional<DiagnosticsUploadRequest> parse_upload(std::string_view body);

// "tandor-media-" + a process id from 1 to 4294967295 without leading zeros + ".jsonl".
bool is_media_log_name(std::string_view name);

bool validate_upload(const DiagnosticsUploadRequest& request);

// The stored blob: received time, the uploader's account id hashed, and the request re-encoded.
std::string encode_envelope(std::uint64_t received_at_unix_ms, std::string_view account_id_hash,
                            const DiagnosticsUploadRequest& request);

}  // namespace tandor::relay::diagnostics
