/*
 * Parses the query of a presence request. parse_presence_query converts the wait and the watching
 * flag on the spot but keeps the ids and the since revision as plain text, which
 * split_presence_ids and normalize_since take apart afterwards. Upper limits are not applied here:
 * a wait that fits 64 bits passes, as does an id list of whatever length, and the caller has to
 * cap both.
 */
#include "relay/src/presence/presence_query.hpp"

#include <limits>
#include <utility>

#include "common/json/typed.hpp"
#include "common/unicode.hpp"
#include "relay/src/signin/query.hpp"

namespace tandor::relay::presence {
namespace {

// Decimal, one leading "+" allowed, nothing else: the integer syntax clients already send.
std::expected<std::uint64_t, std::string> parse_seconds(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  // One sign is removed, so "++5" fails on the second plus, and a lone "+" is reported as an
  // invalid digit rather than as an empty string.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected("invalid digit found in string");
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With value
    // 1844674407370955161, a digit of 5 gives exactly the 64-bit maximum and passes, while 6
    // lowers the bound to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::unexpected("number too large to fit in target type");
    }
    value = value * 10 + digit;
  }
  return value;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::expected<PresenceQuery, std::string> parse_presence_query(std::string_view target) {
  PresenceQuery query;
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return query;
  std::string_view rest = target.substr(mark + 1);
  bool seen_ids = false, seen_wait = false, seen_since = false, seen_watching = false;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    // Without a further "&", amp is npos and the pair runs to the end; rest then becomes empty and
    // the loop stops.
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // Keys are decoded before they are compared, so "%69ds" is the same key as "ids" and counts as
    // its duplicate.
    const std::string key = signin::form_decode(pair.substr(0, eq));
    bool* seen = key == "ids"        ? &seen_ids
                 : key == "wait"     ? &seen_wait
                 : key == "since"    ? &seen_since
                 : key == "watching" ? &seen_watching
                                     : nullptr;
    if (seen == nullptr) continue;
    // The flag is set before the value is looked at, so "wait=1&wait=x" is refused as a duplicate,
    // not as a bad digit.
    if (std::exchange(*seen, true)) return std::unexpected(json::duplicate_field(key));
    // A key without "=" has an empty value: a bare "ids" lists nobody, but a bare "wait" or
    // "watching" is an error.
    std::string value = eq == std::string_view::npos ? std::string() : signin::form_decode(pair.substr(eq + 1));
    if (key == "ids") {
      query.ids = std::move(value);
    } else if (key == "since") {
      query.since = std::move(value);
    } else if (key == "wait") {
      auto seconds = parse_seconds(value);
      if (!seconds) return std::unexpected(std::move(seconds.error()));
      query.wait = *seconds;
    } else if (value == "true" || value == "false") {
      query.watching = value == "true";
    } else {
      return std::unexpected("provided string was not `true` or `false`");
    }
  }
  return query;
}

std::vector<std::string> split_presence_ids(std::string_view ids) {
  std::vector<std::string> list;
  // The break comes after the segment is stored, so the text behind the last comma is not lost.
  // "1, ,2," has four segments and yields "1" and "2".
  while (true) {
    const auto comma = ids.find(',');
    const std::string_view segment = unicode::trim_white_space(ids.substr(0, comma));
    if (!segment.empty()) list.emplace_back(segment);
    if (comma == std::string_view::npos) break;
    ids.remove_prefix(comma + 1);
  }
  return list;
}

std::expected<std::optional<std::string>, std::monostate> normalize_since(const std::optional<std::string>& since) {
  if (!since) return std::nullopt;
  const std::string_view trimmed = unicode::trim_white_space(*since);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() != 64) return std::unexpected(std::monostate{});
  std::string revision;
  for (char c : trimmed) {
    if (!is_hex_digit(c)) return std::unexpected(std::monostate{});
    // Lower case matches what presence_revision writes, so the two can be compared as plain
    // strings.
    revision += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return revision;
}

}  // namespace tandor::relay::presence
