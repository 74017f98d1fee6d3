/*
 * Picks the wanted fields out of a request target's query and decodes them. decode_query splits
 * the raw text at "&" and "=" first and only then passes each piece to form_decode, so an escaped
 * separator stays part of its value. QueryFields::get then tells a missing field from an empty
 * one.
 */
#include "relay/src/signin/query.hpp"

#include <algorithm>

#include "common/json/typed.hpp"
#include "common/unicode.hpp"

namespace tandor::relay::signin {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (auto code_point = unicode::decode_next(bytes, at)) {
      unicode::append_utf8(out, *code_point);
    } else {
      unicode::append_utf8(out, U'\uFFFD');
      // Steps over a single byte, so valid text after a bad one still comes through.
      ++at;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> QueryFields::get(std::string_view key) const {
  auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

// Collects raw bytes first and checks UTF-8 at the end, because one character may span several
// escapes: "%C3%A9" is two bytes but one letter. "a%2Bb+c" becomes "a+b c", as a decoded plus is
// not looked at again.
std::string form_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;  // a "%" without two hex digits stands for itself
    }
  }
  return lossy_utf8(bytes);
}

std::expected<QueryFields, std::string> decode_query(std::string_view target,
                                                    std::span<const std::string_view> fields) {
  QueryFields out;
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return out;
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" separates, so "state=a=b" has the value "a=b".
    const auto eq = pair.find('=');
    // Keys are compared in decoded form, so "code=1&c%6Fde=2" counts as a duplicate of `code`.
    std::string key = form_decode(pair.substr(0, eq));
    if (std::find(fields.begin(), fields.end(), key) == fields.end()) continue;
    // Checked before emplace, which would silently keep the first value.
    if (out.values.contains(key)) return std::unexpected(json::duplicate_field(key));
    out.values.emplace(std::move(key), eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1)));
  }
  return out;
}

}  // namespace tandor::relay::signin
