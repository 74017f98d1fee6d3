/*
 * Turns the media logs in a folder into a few readable lines about the latest connection attempts.
 * scan_log_folder ranks the files by write time, read_newest_evidence reads their tails, and
 * read_file_evidence replays each tail line by line through apply_event, which keeps one
 * SessionEvidence per role. summary_of then words the most recent ones. Unreadable files and
 * reached limits are carried along in LogScan and end as extra lines, while cancelling at any
 * stage gives an empty summary.
 */
#include "tray/src/troubleshoot/logs/session_log_summary.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>

#include "common/json/reader.hpp"
#include "common/unicode.hpp"
#include "tray/src/troubleshoot/logs/media_log_files.hpp"

namespace tandor::tray {
namespace {

// Counts everything in the folder, not just logs, so a crowded folder cannot prolong the scan.
constexpr std::size_t kMaxDirectoryEntries = 256;
constexpr std::size_t kMaxLogFiles = 64;
constexpr std::size_t kMaxRolesPerFile = 32;
constexpr std::size_t kMaxSessionLines = 3;

constexpr std::string_view kIceFailureVerdict =
    "ICE connectivity checks failed. No working direct route was available at the failure. This does not identify a "
    "firewall, NAT, or candidate-exchange fault. Retry without a VPN or on another network and collect both peers' "
    "logs from the same attempt.";
constexpr std::string_view kPeerFailureVerdict =
    "Peer connection failed. The log does not establish a more specific cause. Collect both peers' logs from the "
    "same attempt.";
constexpr std::string_view kRtpVerdict =
    "Video RTP arrived; physical playback is not verified. If the picture stayed black, collect both peers' logs to "
    "check frame assembly, decoding and presentation.";
constexpr std::string_view kConnectedVerdict =
    "Peer connected; media delivery is not confirmed by this summary. Try a stream with the intended friend to "
    "verify picture and sound.";
constexpr std::string_view kNoOutcomeVerdict =
    "No terminal connection outcome in the inspected log tail. The attempt may still be running, may have been "
    "closed, or may be incomplete. Reproduce the issue and run Troubleshoot again.";

struct StageFailure {
  std::string_view stage;
  std::string_view text;
};
// Stages with advice of their own. "failed-network" is not among them: apply_event records it as a
// peer failure, which gets the general peer verdict.
constexpr StageFailure kStageFailures[] = {
    {"failed-room",
     "Joining the room failed. Ask the host to confirm the stream is still running and has room for another viewer, "
     "then retry."},
    {"failed-negotiation", "Stream negotiation failed. Update both peers and collect their logs from the same attempt."},
    {"failed-signaling",
     "Signalling failed during the session. Check the current signalling result and retry; collect both peers' logs "
     "if it repeats."},
    {"failed-playback",
     "Playback setup or delivery failed. Check media capabilities and GPU/audio drivers, then collect both peers' "
     "logs if it repeats."},
};

// What is known about the latest attempt of one role in one file. The flags are only ever set
// while lines are replayed; a new attempt clears them by replacing the whole struct. failure_text
// points into the constant table above, so it needs no owner.
struct SessionEvidence {
  std::string build;
  std::uint64_t last_event_ms = 0;
  std::optional<std::string_view> failure_text;
  bool is_viewer = false;
  bool ice_failed = false;
  bool peer_failed = false;
  bool peer_connected = false;
  bool rtp_seen = false;
};

struct Candidate {
  std::filesystem::file_time_type written;
  std::filesystem::path path;
};

// Only these roles describe a single connection to be judged; lines from others, such as "host" or
// "send", are ignored.
bool counted_role(std::string_view role) {
  if (role == "watch") return true;
  constexpr std::string_view kPrefix = "host-viewer-";
  if (!role.starts_with(kPrefix)) return false;
  auto digits = role.substr(kPrefix.size());
  return !digits.empty() && digits.size() <= 10 && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// Walks down one key at a time and gives null as soon as a step is missing, so {"progress", "rtp",
// "buffers"} needs no checks in between.
const json::Value* member_path(const json::Value* value, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (value == nullptr) return nullptr;
    value = value->find(key);
  }
  return value;
}

bool is_text(const json::Value* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->as_string() == text;
}

// Lines must arrive in file order, since a later one can discard what earlier ones established.
void apply_event(SessionEvidence& evidence, const json::Value& line, std::string_view role, std::uint64_t at) {
  const json::Value* event = line.find("event");
  const json::Value* payload = line.find("payload");
  // Either event marks a new attempt, so a failure before a retry does not colour the verdict on
  // the retry. An ICE "Checking" that follows "watch-started" simply clears the evidence again.
  const bool starts_attempt = (is_text(event, "connection-stage") && is_text(member_path(payload, {"event"}), "watch-started")) ||
                              (is_text(event, "ice-state") && is_text(payload, "Checking"));
  if (starts_attempt) evidence = SessionEvidence{};
  // From here on the fields are filled after the reset, so the starting line also counts towards
  // its own attempt. The maximum keeps the time from going backwards when the clock was set back
  // between two lines.
  evidence.last_event_ms = std::max(evidence.last_event_ms, at);
  evidence.is_viewer = role == "watch";
  const json::Value* build = line.find("build");
  evidence.build = build != nullptr && build->is_string() && is_build_id(build->as_string()) ? build->as_string() : "unknown";
  if (event == nullptr || !event->is_string()) return;
  const std::string& kind = event->as_string();
  if (kind == "ice-state") {
    if (is_text(payload, "Failed")) evidence.ice_failed = true;
  } else if (kind == "media-progress") {
    const json::Value* buffers = member_path(payload, {"progress", "rtp", "buffers"});
    if (buffers != nullptr && buffers->is_unsigned() && buffers->as_unsigned() > 0) evidence.rtp_seen = true;
  } else if (kind == "peer-connection-state") {
    if (is_text(payload, "Connected")) evidence.peer_connected = true;
    if (is_text(payload, "Failed")) evidence.peer_failed = true;
  } else if (kind == "connection-stage") {
    const json::Value* stage = member_path(payload, {"stage"});
    if (is_text(stage, "failed-network")) evidence.peer_failed = true;
    // If an attempt reports several of these stages, the last one in the file decides the text.
    for (const auto& failure : kStageFailures) {
      if (is_text(stage, failure.stage)) evidence.failure_text = failure.text;
    }
  }
}

// The order is the rule: ICE failure comes first, then a named stage, then the general peer
// failure, and signs of success count only when no failure was seen. An attempt that connected and
// later failed is therefore described as failed.
std::string_view verdict(const SessionEvidence& evidence) {
  if (evidence.ice_failed) return kIceFailureVerdict;
  if (evidence.failure_text) return *evidence.failure_text;
  if (evidence.peer_failed) return kPeerFailureVerdict;
  if (evidence.rtp_seen && evidence.is_viewer) return kRtpVerdict;
  if (evidence.peer_connected) return kConnectedVerdict;
  return kNoOutcomeVerdict;
}

// Follows the same precedence as verdict(): a recorded failure outweighs media or a connection
// seen in the same attempt. Keep the two in step when adding a kind of evidence.
ConnectionOutcome outcome_of(const SessionEvidence& evidence) {
  if (evidence.ice_failed || evidence.peer_failed || evidence.failure_text) return ConnectionOutcome::Failed;
  if (evidence.rtp_seen || evidence.peer_connected) return ConnectionOutcome::Established;
  return ConnectionOutcome::Unfinished;
}

// One file's evidence, in role order; nothing when cancelled.
std::optional<std::vector<SessionEvidence>> read_file_evidence(std::string_view tail, const std::atomic<bool>& cancel) {
  std::map<std::string, SessionEvidence> roles;
  std::size_t start = 0;
  for (;;) {
    if (cancel.load()) return std::nullopt;
    auto feed = tail.find('\n', start);
    std::string_view text = tail.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    // Lines that do not parse, for instance one still being written or the empty text after the
    // last line feed, are skipped without a report.
    auto parsed = json::parse(text);
    if (parsed && parsed->is_object()) {
      const json::Value* role = parsed->find("role");
      const json::Value* at = parsed->find("at_unix_ms");
      if (role != nullptr && role->is_string() && counted_role(role->as_string()) && at != nullptr && at->is_unsigned()) {
        auto found = roles.find(role->as_string());
        // At the limit new roles are ignored, but those already known keep being updated.
        if (found == roles.end() && roles.size() < kMaxRolesPerFile) found = roles.emplace(role->as_string(), SessionEvidence{}).first;
        if (found != roles.end()) apply_event(found->second, *parsed, found->first, at->as_unsigned());
      }
    }
    // Tested after the line is handled, so a last line without a line feed is still read.
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  std::vector<SessionEvidence> evidence;
  for (auto& [role, entry] : roles) evidence.push_back(std::move(entry));
  return evidence;
}

// What one pass over the log folder found.
struct LogScan {
  std::vector<Candidate> candidates;  // newest first
  bool file_limit = false;
  bool some_unreadable = false;
};

// Empty when cancelled.
std::optional<LogScan> scan_log_folder(std::filesystem::directory_iterator entries, const std::atomic<bool>& cancel) {
  LogScan scan;
  std::error_code ec;
  std::size_t examined = 0;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (cancel.load()) return std::nullopt;
    if (ec) {
      scan.some_unreadable = true;
      break;
    }
    // The 257th entry ends the scan. Directory order is unspecified, so the sort below ranks only
    // the entries examined up to that point.
    if (++examined > kMaxDirectoryEntries) {
      scan.file_limit = true;
      break;
    }
    const auto name = it->path().filename().string();
    if (!unicode::is_valid_utf8(name) || !parse_media_log_name(name)) continue;
    std::error_code entry_ec;
    // Looks at the entry itself rather than a link's target, which is what lets the next check
    // recognise and skip symbolic links.
    const auto status = it->symlink_status(entry_ec);
    if (entry_ec) {
      scan.some_unreadable = true;
      continue;
    }
    if (std::filesystem::is_directory(status) || std::filesystem::is_symlink(status)) continue;
    const auto written = it->last_write_time(entry_ec);
    if (entry_ec) {
      scan.some_unreadable = true;
      continue;
    }
    scan.candidates.push_back({written, it->path()});
  }
  std::stable_sort(scan.candidates.begin(), scan.candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.written > b.written; });
  // The list keeps its full length; read_newest_evidence applies the limit when it reads.
  if (scan.candidates.size() > kMaxLogFiles) scan.file_limit = true;
  return scan;
}

// The evidence of the newest log files, latest event first; empty when cancelled.
std::optional<std::vector<SessionEvidence>> read_newest_evidence(LogScan& scan, const std::atomic<bool>& cancel) {
  std::vector<SessionEvidence> all;
  for (std::size_t i = 0; i < scan.candidates.size() && i < kMaxLogFiles; ++i) {
    if (cancel.load()) return std::nullopt;
    auto tail = read_log_tail(scan.candidates[i].path);
    if (!tail) {
      // One unreadable file does not end the pass; the flag set in the caller's scan becomes a
      // line in the summary.
      scan.some_unreadable = true;
      continue;
    }
    auto evidence = read_file_evidence(tail->bytes, cancel);
    if (!evidence) return std::nullopt;
    for (auto& entry : *evidence) all.push_back(std::move(entry));
  }
  if (cancel.load()) return std::nullopt;
  // Files were ranked by write time, but the attempts are ranked by their own latest event. On
  // equal times the stable sort keeps the more recently written file first.
  std::stable_sort(all.begin(), all.end(),
                   [](const SessionEvidence& a, const SessionEvidence& b) { return a.last_event_ms > b.last_event_ms; });
  return all;
}

// Expects the evidence sorted with the latest first: the front entry alone sets the outcome, and
// with five entries only the first three get a line. The notes about missing history come after
// them and do not count towards that limit.
SessionLogSummary summary_of(const std::vector<SessionEvidence>& all, const LogScan& scan, std::uint64_t now) {
  SessionLogSummary summary;
  if (!all.empty()) summary.latest = LatestConnection{all.front().last_event_ms, outcome_of(all.front())};
  for (std::size_t i = 0; i < all.size() && i < kMaxSessionLines; ++i) {
    const auto& entry = all[i];
    summary.lines.push_back(fmt::format("{} \u2014 {}; event Unix ms {}; build {}: {}",
                                        entry.is_viewer ? "Viewer" : "Host connection",
                                        describe_log_age(entry.last_event_ms, now), entry.last_event_ms, entry.build,
                                        verdict(entry)));
  }
  if (all.empty()) summary.lines.push_back("No usable connection evidence in recent log tails. Try a stream, then run Troubleshoot again.");
  if (scan.some_unreadable) summary.lines.push_back("Some session logs could not be read; this history is incomplete.");
  if (scan.file_limit) summary.lines.push_back("The log scan reached its file limit; older or additional sessions may be omitted.");
  return summary;
}

}  // namespace

SessionLogSummary summarize_session_logs(const std::filesystem::path& folder, const std::atomic<bool>& cancel,
                                         const Clock& clock) {
  // A cancelled run returns no lines at all, which sets it apart from a finished run without
  // evidence, where a line says so.
  if (cancel.load()) return {};
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) {
    // A folder that does not exist yet is the normal state before the first stream, so it gets its
    // own wording instead of the access hint.
    if (ec == std::errc::no_such_file_or_directory) return {{"No session logs yet. Try a stream, then run Troubleshoot again."}, {}};
    return {{"Session logs could not be read. Use Diagnostics > Open folder to check access."}, {}};
  }
  auto scan = scan_log_folder(std::move(entries), cancel);
  if (!scan) return {};
  auto all = read_newest_evidence(*scan, cancel);
  if (!all) return {};
  return summary_of(*all, *scan, unix_millis(clock.wall_now()));
}

}  // namespace tandor::tray
