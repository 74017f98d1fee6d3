/*
 * Parses, checks and re-encodes diagnostics uploads. parse_upload describes the expected record as
 * a list of WalkedField entries, and walk_record matches the token stream against it, filling the
 * request in place as values are read. That settles shape and JSON types; validate_upload then
 * checks the schema number, sizes and log names, so a parsed request still has to pass it.
 * encode_envelope writes a request out again inside an object with the receive time and account
 * hash.
 */
#include "relay/src/diagnostics/upload_request.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <string_view>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "common/json/writer.hpp"
#include "common/unicode.hpp"

namespace tandor::relay::diagnostics {
namespace {

// The body is walked token by token rather than read into a tree first: a body of 2 MiB holding
// thousands of logs is refused at the fourth, and nothing it holds beyond is kept. Any failure
// refuses the whole body, so the walker only says whether it could read it.

// Reads one member's value, which must start with `token`, into its place.
struct WalkedField {
  std::string_view name;
  // Consumes the value from the reader and stores it. False ends the walk, possibly with the
  // target partly filled.
  std::function<bool(json::Reader&)> read;
};

WalkedField scalar(std::string_view name, json::Token token, json::FieldRead store) {
  return WalkedField{name, [token, store = std::move(store)](json::Reader& reader) {
                       // Looks at the token before consuming it, so a value of the wrong kind is
                       // refused before it is read.
                       if (reader.peek() != token) return false;
                       auto value = reader.read_value();
                       return value && store(*value).has_value();
                     }};
}

// Members may come in whatever order, but an unknown name, a repeated one or a missing one refuses
// the object. `seen` runs parallel to `fields`.
bool walk_members(json::Reader& reader, const std::vector<WalkedField>& fields) {
  if (!reader.begin_object()) return false;
  std::vector<bool> seen(fields.size(), false);
  for (;;) {
    auto key = reader.next_key();
    if (!key) return false;
    // Two levels of emptiness: no result at all is a read failure, handled above, while a result
    // holding no key is the end of the object.
    if (!*key) break;
    auto field = std::find_if(fields.begin(), fields.end(), [&](const WalkedField& f) { return f.name == (*key)->name; });
    if (field == fields.end()) return false;
    const auto at = static_cast<std::size_t>(field - fields.begin());
    if (seen[at] || !field->read(reader)) return false;
    seen[at] = true;
  }
  return std::all_of(seen.begin(), seen.end(), [](bool given) { return given; });
}

// Position alone decides here and the field names go unused: [1,"text",[]] reads like
// {"schema":1,"report":"text","logs":[]}.
bool walk_elements(json::Reader& reader, const std::vector<WalkedField>& fields) {
  if (!reader.begin_array()) return false;
  for (const WalkedField& field : fields) {
    auto more = reader.next_element();
    if (!more || !*more || !field.read(reader)) return false;
  }
  // One more step must report the end of the array; a surplus element refuses the record.
  auto more = reader.next_element();
  return more && !*more;
}

// A record as an object of exactly its members, or as an array of exactly their values in order.
bool walk_record(json::Reader& reader, const std::vector<WalkedField>& fields) {
  switch (reader.peek()) {
    case json::Token::Object: return walk_members(reader, fields);
    case json::Token::Array: return walk_elements(reader, fields);
    default: return false;
  }
}

bool walk_log(json::Reader& reader, DiagnosticsUploadLog& log) {
  return walk_record(reader, {scalar("name", json::Token::String, json::into(log.name)),
                              scalar("contents", json::Token::String, json::into(log.contents)),
                              scalar("truncated", json::Token::Bool, json::into(log.truncated))});
}

// The reader function keeps a reference to `logs`, so the field must not outlive that vector.
WalkedField logs_field(std::vector<DiagnosticsUploadLog>& logs) {
  return WalkedField{"logs", [&logs](json::Reader& reader) {
                       if (reader.peek() != json::Token::Array || !reader.begin_array()) return false;
                       for (;;) {
                         auto more = reader.next_element();
                         if (!more) return false;
                         if (!*more) return true;
                         // Tested before walk_log, so the surplus log is turned down without its
                         // contents being read. An array of exactly kMaxLogs passes, because its
                         // end is seen first.
                         if (logs.size() == kMaxLogs) return false;  // one more than may be sent
                         DiagnosticsUploadLog log;
                         if (!walk_log(reader, log)) return false;
                         logs.push_back(std::move(log));
                       }
                     }};
}

bool has_visible_character(std::string_view text) { return !unicode::trim_white_space(text).empty(); }

}  // namespace

std::optional<DiagnosticsUploadRequest> parse_upload(std::string_view body) {
  json::Reader reader(body);
  DiagnosticsUploadRequest request;
  const bool read = walk_record(reader, {scalar("schema", json::Token::Number, json::into(request.schema)),
                                         scalar("report", json::Token::String, json::into(request.report)),
                                         logs_field(request.logs)});
  // A complete record is not enough: finish must also succeed on what remains of the body. On
  // failure the partly filled request is dropped.
  if (!read || !reader.finish()) return std::nullopt;
  return request;
}

// Accepts names such as "tandor-media-4120.jsonl", where the middle is a decimal number from 1 to
// 4294967295 without leading zeros. Nothing else can stand in the name, so path separators and
// dots in the middle are ruled out.
bool is_media_log_name(std::string_view name) {
  constexpr std::string_view prefix = "tandor-media-", suffix = ".jsonl";
  // The prefix has 13 characters and the suffix 6, so 20 to 29 leaves 1 to 10 digits. The lower
  // bound also keeps the subtraction below from wrapping around.
  if (name.size() < 20 || name.size() > 29 || !name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.empty() || digits.front() == '0') return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  std::uint32_t pid = 0;
  // Ten digits can still exceed 32 bits: 4294967295 passes, 4294967296 gives a range error and is
  // refused.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  return error == std::errc() && end == digits.data() + digits.size();
}

bool validate_upload(const DiagnosticsUploadRequest& request) {
  // The report limit counts bytes, not characters, and a report of nothing but white space is
  // refused.
  if (request.schema != 1 || !has_visible_character(request.report) || request.report.size() > kMaxReportBytes) {
    return false;
  }
  // parse_upload already stops at this number; the test here covers a request filled in some other
  // way.
  if (request.logs.size() > kMaxLogs) return false;
  return std::all_of(request.logs.begin(), request.logs.end(), [](const DiagnosticsUploadLog& log) {
    return is_media_log_name(log.name) && log.contents.size() <= kMaxLogContentsBytes;
  });
}

// The members of "request" carry the names parse_upload reads, so the two have to change together.
// Strings go through the writer rather than being joined by hand, since report and log contents
// are free text.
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
  // Closes, in this order, the logs array, the request object and the envelope.
  writer.end_array().end_object().end_object();
  return out;
}

}  // namespace tandor::relay::diagnostics
