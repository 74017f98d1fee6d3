/*
 * Turns a report text and the ends of recent media logs into one JSON body and posts it to the
 * relay. send_diagnostics_report drives the whole path: it collects the logs, checks sizes and
 * token, derives the endpoint, builds the body, sends it and reads the reply. Log text passes
 * through sanitize_log_event line by line and is written out again, so the body carries the
 * filter's output and not the raw file. The cancel flag is polled between steps and gives an empty
 * optional, which keeps a stopped upload apart from a failed one.
 */
#include "tray/src/troubleshoot/report_upload.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/net/url_host.hpp"
#include "common/unicode.hpp"
#include "platform/process/child_process.hpp"
#include "tray/src/http/blocking_http.hpp"
#include "tray/src/http/url_parts.hpp"
#include "tray/src/troubleshoot/logs/log_event_filter.hpp"
#include "tray/src/troubleshoot/logs/media_log_files.hpp"

namespace tandor::tray {
namespace {

// Counts every entry met, including those that are no logs, so a crowded folder cannot hold up the
// worker.
constexpr std::size_t kMaxDirectoryEntries = 256;
// Files opened after sorting by write time; older ones are left unread.
constexpr std::size_t kMaxLogFiles = 64;
constexpr std::size_t kHeaderSearchBytes = 4096;
// Bytes of one log after filtering, header line included.
constexpr std::size_t kMaxLogContents = 131072;
constexpr std::size_t kMaxLogs = 3;
constexpr std::size_t kMaxReportBytes = 32768;
// Three full logs and a full report are 3 * 131072 + 32768 = 425984 bytes before JSON escaping.
// Escaping can add to that, so the limit is checked on the finished body.
constexpr std::size_t kMaxBodyBytes = 2097152;
constexpr std::size_t kMaxReplyBytes = 4096;
constexpr std::string_view kUnreadableNote = "Could not read recent Tandor logs. Please try again.";

// A log known by name and write time alone, so files can be ranked before any is opened.
struct Candidate {
  std::filesystem::file_time_type written;
  std::string name;
  std::filesystem::path path;
};

// Text that is not JSON, or that the filter rejects, gives nothing. The added newline lets the
// caller join lines by plain concatenation.
std::optional<std::string> sanitized_line(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  auto clean = sanitize_log_event(*parsed);
  if (!clean) return std::nullopt;
  return json::to_json(*clean) + "\n";
}

// The first "diagnostic-session" line among the file's first 4096 bytes; an error when unreadable.
Result<std::optional<std::string>> header_line(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(Error(std::strerror(errno)));
  std::string head(kHeaderSearchBytes, '\0');
  std::size_t filled = 0;
  // A read may return fewer bytes than asked for, so this goes on until the buffer is full or the
  // file ends. An interrupted call is repeated.
  while (filled < head.size()) {
    ssize_t got = ::read(file.get(), head.data() + filled, head.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(Error(std::strerror(errno)));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  head.resize(filled);
  std::size_t start = 0;
  // After a final newline start equals head.size(), where substr is still valid and gives an empty
  // piece. A line cut off by the 4096-byte limit is incomplete JSON and is passed over.
  while (start <= head.size()) {
    auto feed = head.find('\n', start);
    std::string_view piece = std::string_view(head).substr(start, feed == std::string::npos ? std::string::npos : feed - start);
    auto parsed = json::parse(piece);
    if (parsed) {
      const json::Value* event = parsed->find("event");
      if (event != nullptr && event->is_string() && event->as_string() == "diagnostic-session") {
        // A session line the filter rejects does not end the search; a later one may still serve.
        if (auto clean = sanitize_log_event(*parsed)) return std::optional<std::string>(json::to_json(*clean) + "\n");
      }
    }
    if (feed == std::string::npos) break;
    start = feed + 1;
  }
  return std::optional<std::string>{};
}

// An empty result has three meanings, told apart by the flags: the file could not be read, the
// scan was cancelled, or no line survived the filter. The flags are only ever set here, so
// unreadable adds up over several files.
std::optional<DiagnosticsUploadLog> read_upload_log(const Candidate& candidate, const std::atomic<bool>& cancel,
                                                    bool& unreadable, bool& cancelled) {
  auto tail = read_log_tail(candidate.path);
  if (!tail) {
    unreadable = true;
    return std::nullopt;
  }
  bool truncated = tail->truncated;
  std::string header;
  // The tail of a long log may no longer hold its session line, so that line is fetched from the
  // start of the file and put in front. Failing to fetch it sets unreadable but still lets the
  // tail be used.
  if (truncated) {
    auto found = header_line(candidate.path);
    if (!found) {
      unreadable = true;
    } else if (*found) {
      header = std::move(**found);
    }
  }
  std::vector<std::string> kept;
  std::size_t kept_bytes = 0;
  std::uint64_t newest = 0;
  std::string_view rest = tail->bytes;
  while (!rest.empty()) {
    if (cancel.load()) {
      cancelled = true;
      return std::nullopt;
    }
    auto feed = rest.find('\n');
    std::string_view text = rest.substr(0, feed);
    rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
    if (text.empty()) continue;
    auto line = sanitized_line(text);
    if (!line) {
      // Leaving out a rejected line also counts as truncation, so the receiver can tell that the
      // log is not whole.
      truncated = true;
      continue;
    }
    // A line that cannot fit beside the header even alone is skipped. If it were kept, the
    // eviction below would throw out every older line and then the line itself. With a 200-byte
    // header, the longest line allowed is 130872 bytes.
    if (header.size() + line->size() > kMaxLogContents) {
      truncated = true;
      continue;
    }
    // The time is taken before the duplicate check and the eviction, so lines that are not sent
    // still count towards the log's rank.
    if (auto parsed = json::parse(*line); parsed) {
      if (const json::Value* at = parsed->find("at_unix_ms"); at != nullptr && at->is_unsigned()) {
        newest = std::max(newest, at->as_unsigned());
      }
    }
    // The tail can overlap the first 4096 bytes and contain the session line again; without this
    // it would be sent twice.
    if (*line == header) continue;
    kept_bytes += line->size();
    kept.push_back(std::move(*line));
    // The oldest lines go first and the header stays. With a header of 1000 bytes, 130000 bytes
    // kept and a new line of 500, the total is 131500, so lines leave the front until at least 428
    // bytes are freed.
    while (header.size() + kept_bytes > kMaxLogContents) {
      kept_bytes -= kept.front().size();
      kept.erase(kept.begin());
      truncated = true;
    }
  }
  if (header.empty() && kept.empty()) return std::nullopt;
  DiagnosticsUploadLog log{candidate.name, header, truncated, newest};
  for (const auto& line : kept) log.contents += line;
  return log;
}

// The latest event time wins, and equal times fall back to the name so the order is repeatable. A
// log without a usable time has 0 and sorts behind those with one.
bool better_log(const DiagnosticsUploadLog& a, const DiagnosticsUploadLog& b) {
  if (a.newest_ms != b.newest_ms) return a.newest_ms > b.newest_ms;
  return a.name < b.name;
}

// Each log is a JSON string that itself holds JSON lines, so its quotes are escaped once more here
// and the body grows beyond the sum of its parts.
std::string request_body(const std::string& report, const std::vector<DiagnosticsUploadLog>& logs) {
  json::Value::Array entries;
  for (const auto& log : logs) {
    entries.push_back(json::Value::object({{"name", json::Value::string(log.name)},
                                           {"contents", json::Value::string(log.contents)},
                                           {"truncated", json::Value::boolean(log.truncated)}}));
  }
  return json::to_json(json::Value::object({{"schema", json::Value::unsigned_integer(1)},
                                            {"report", json::Value::string(report)},
                                            {"logs", json::Value::array(std::move(entries))}}));
}

}  // namespace

// Works in two stages: write times choose which files to read, then the event times inside them
// choose which logs to keep. A folder that does not exist is an ordinary empty result without a
// note; any other failure to open it gives the note.
std::optional<CollectedLogs> collect_upload_logs(const std::filesystem::path& folder, const std::atomic<bool>& cancel) {
  if (cancel.load()) return std::nullopt;
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return CollectedLogs{};
  if (ec) return CollectedLogs{{}, std::string(kUnreadableNote)};
  bool unreadable = false;
  std::vector<Candidate> candidates;
  std::size_t examined = 0;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) {
      unreadable = true;
      break;
    }
    if (++examined > kMaxDirectoryEntries) break;
    if (cancel.load()) return std::nullopt;
    const auto name = it->path().filename().string();
    // The name is later written into JSON, so it must be valid UTF-8 as well as a media log name.
    if (!unicode::is_valid_utf8(name) || !parse_media_log_name(name)) continue;
    std::error_code entry_ec;
    // symlink_status looks at the link itself and not at its target, which is what lets the test
    // below recognise links and skip them.
    const auto status = it->symlink_status(entry_ec);
    const auto written = it->last_write_time(entry_ec);
    if (entry_ec) {
      unreadable = true;
      continue;
    }
    if (std::filesystem::is_directory(status) || std::filesystem::is_symlink(status)) continue;
    candidates.push_back({written, name, it->path()});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.written > b.written; });
  CollectedLogs collected;
  for (std::size_t i = 0; i < candidates.size() && i < kMaxLogFiles; ++i) {
    if (cancel.load()) return std::nullopt;
    bool cancelled = false;
    auto log = read_upload_log(candidates[i], cancel, unreadable, cancelled);
    if (cancelled) return std::nullopt;
    if (!log) continue;
    collected.logs.push_back(std::move(*log));
    std::stable_sort(collected.logs.begin(), collected.logs.end(), better_log);
    // Trimming after each file keeps at most four logs in memory, however many candidates are
    // read.
    if (collected.logs.size() > kMaxLogs) collected.logs.resize(kMaxLogs);
  }
  // One unreadable file beside a usable log passes without a note.
  if (collected.logs.empty() && unreadable) collected.note = std::string(kUnreadableNote);
  return collected;
}

// Keeps host and port, maps the scheme and replaces the relay's own path: a wss address with port
// 8443 becomes https on port 8443 with the path /diagnostics.
Result<std::string> diagnostics_endpoint(std::string_view relay_url) {
  auto parts = parse_absolute_url(relay_url);
  if (!parts) return fail(parts.error());
  if (parts->has_query || parts->has_credentials) return fail("relay URL has credentials or a query");
  std::string scheme;
  if (parts->scheme == "ws") {
    scheme = "http";
  } else if (parts->scheme == "wss") {
    scheme = "https";
  } else {
    return fail("relay URL is not a WebSocket URL");
  }
  // The request carries the session token and the report, which plain HTTP would expose on the
  // network; loopback traffic does not leave the computer.
  if (scheme == "http" && !net::is_loopback_host(parts->host)) return fail("plain HTTP only to this computer");
  // An IPv6 host contains colons and needs brackets, or its end would read as a port.
  const std::string host = parts->host.find(':') != std::string::npos ? "[" + parts->host + "]" : parts->host;
  const std::string port = parts->port ? ":" + std::to_string(*parts->port) : "";
  return scheme + "://" + host + port + "/diagnostics";
}

// Walks the members itself so that a second report_id is refused and not silently ignored. Other
// members are allowed.
Result<std::string> read_upload_response(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return fail(parsed.error().to_error());
  if (!parsed->is_object()) return fail("reply is not an object");
  std::optional<std::string> id;
  for (const auto& member : parsed->as_object()) {
    if (member.key != "report_id") continue;
    if (id || !member.value.is_string()) return fail("invalid report_id");
    id = member.value.as_string();
  }
  if (!id) return fail("missing field `report_id`");
  return *id;
}

// Takes the upload by value because the collection note is appended to its report.
std::optional<UploadOutcome> send_diagnostics_report(ReportUpload upload, const std::atomic<bool>& cancel) {
  if (cancel.load()) return std::nullopt;
  CollectedLogs collected;
  if (upload.diagnostics_dir) {
    auto logs = collect_upload_logs(*upload.diagnostics_dir, cancel);
    if (!logs) return std::nullopt;
    collected = std::move(*logs);
    // Added before the size check, so the note counts towards the 32768 bytes.
    if (collected.note) upload.report += "\n\nLog collection note: " + *collected.note;
  }
  if (cancel.load()) return std::nullopt;
  if (collected.logs.size() > kMaxLogs || upload.report.size() > kMaxReportBytes ||
      unicode::trim_white_space(upload.token).empty()) {
    return UploadFailed{};
  }
  for (const auto& log : collected.logs) {
    if (!parse_media_log_name(log.name) || log.contents.size() > kMaxLogContents) return UploadFailed{};
  }
  auto endpoint = diagnostics_endpoint(upload.relay_url);
  if (!endpoint) return UploadFailed{};
  std::string body = request_body(upload.report, collected.logs);
  if (body.size() > kMaxBodyBytes) return UploadFailed{};

  HttpRequest request{.method = "POST", .url = *endpoint, .bearer_token = upload.token, .body = std::move(body)};
  request.headers.emplace_back("content-type", "application/json");
  request.connect_timeout = std::chrono::seconds(3);
  request.total_timeout = std::chrono::seconds(15);
  request.stall_timeout = std::chrono::seconds(15);
  request.max_response_bytes = kMaxReplyBytes;
  request.cancel = &cancel;
  auto response = perform_http(request);
  // Tested before the response, because a request stopped through the flag may come back as an
  // error and must not be reported as a failed upload.
  if (cancel.load()) return std::nullopt;
  if (!response) return UploadFailed{};
  if (response->status == 401) return UploadSessionExpired{};
  // Only 201 is success; even a 200 with a valid body counts as failed.
  if (response->status != 201) return UploadFailed{};
  auto id = read_upload_response(response->body);
  if (!id || !is_report_id(*id)) return UploadFailed{};
  return UploadSent{*id};
}

}  // namespace tandor::tray
