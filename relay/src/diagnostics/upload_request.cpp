#include "relay/src/diagnostics/upload_request.hpp"

#include <algorithm>
#include <charconv>

#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "common/json/typed.hpp"
#include "common/json/writer.hpp"
#include "common/unicode.hpp"

namespace tandor::signal::diagnostics {
namespace {

json::Parsed<void> read_log(const json::Value& value, DiagnosticsUploadLog& log) {
  return json::RecordReader("struct DiagnosticsUploadLog")
      .required("name", json::into(log.name))
      .required("contents", json::into(log.contents))
      .required("truncated", json::into(log.truncated))
      .deny_unknown_fields()
      .read(value);
}

json::FieldRead into_logs(std::vector<DiagnosticsUploadLog>& logs) {
  return [&logs](const json::Value& value) -> json::Parsed<void> {
    if (!value.is_array()) return std::unexpected(json::ParseError::at(json::invalid_type(value, "a sequence"), value.position()));
    for (const json::Value& element : value.as_array()) {
      DiagnosticsUploadLog log;
      if (auto read = read_log(element, log); !read) return read;
      logs.push_back(std::move(log));
    }
    return {};
  };
}

bool has_visible_character(std::string_view text) { return !unicode::trim_white_space(text).empty(); }

}  // namespace

std::optional<DiagnosticsUploadRequest> parse_upload(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return std::nullopt;
  DiagnosticsUploadRequest request;
  auto read = json::RecordReader("struct DiagnosticsUploadRequest")
                  .required("schema", json::into(request.schema))
                  .required("report", json::into(request.report))
                  .required("logs", into_logs(request.logs))
                  .deny_unknown_fields()
                  .read(*value);
  if (!read) return std::nullopt;
  return request;
}

bool is_media_log_name(std::string_view name) {
  constexpr std::string_view prefix = "tandor-media-", suffix = ".jsonl";
  if (name.size() < 20 || name.size() > 29 || !name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.empty() || digits.front() == '0') return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  std::uint32_t pid = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  return error == std::errc() && end == digits.data() + digits.size();
}

bool validate_upload(const DiagnosticsUploadRequest& request) {
  if (request.schema != 1 || !has_visible_character(request.report) || request.report.size() > kMaxReportBytes) {
    return false;
  }
  if (request.logs.size() > kMaxLogs) return false;
  return std::all_of(request.logs.begin(), request.logs.end(), [](const DiagnosticsUploadLog& log) {
    return is_media_log_name(log.name) && log.contents.size() <= kMaxLogContentsBytes;
  });
}

std::string encode_envelope(std::uint64_t received_at_unix_ms, std::string_view account_id_hash,
                            const DiagnosticsUploadRequest& request) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object().key("received_at_unix_ms").unsigned_integer(received_at_unix_ms);
  writer.key("account_id_hash").string(account_id_hash);
  writer.key("request").begin_object().key("schema").unsigned_integer(request.schema);
  writer.key("report").string(request.report).key("logs").begin_array();
  for (const DiagnosticsUploadLog& log : request.logs) {
    writer.begin_object().key("name").string(log.name).key("contents").string(log.contents);
    writer.key("truncated").boolean(log.truncated).end_object();
  }
  writer.end_array().end_object().end_object();
  return out;
}

}  // namespace tandor::signal::diagnostics
