/*
 * Prepares a name for display: hidden characters are dropped, white space is trimmed at both ends,
 * and the rest is cut to kDisplayNameLength code points. A name with nothing left gives no value.
 */
#include "relay/src/profile/display_name.hpp"

#include <vector>

#include "common/unicode.hpp"

namespace tandor::relay {
namespace {

bool is_hidden(char32_t c) {
  // Control characters, line and paragraph separators, and the marks that change text direction.
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::vector<char32_t> visible_scalars(std::string_view name) {
  std::vector<char32_t> kept;
  std::size_t pos = 0;
  while (pos < name.size()) {
    char32_t c = 0xFFFD;
    // On malformed input c stays U+FFFD and one byte is skipped, so the loop still moves forward.
    if (auto decoded = unicode::decode_next(name, pos)) c = *decoded;
    else ++pos;
    if (!is_hidden(c)) kept.push_back(c);
  }
  return kept;
}

}  // namespace

std::optional<std::string> sanitize_display_name(std::string_view name) {
  const std::vector<char32_t> scalars = visible_scalars(name);
  std::size_t first = 0;
  while (first < scalars.size() && unicode::is_white_space(scalars[first])) ++first;
  // Cutting before the trailing trim keeps a cut just after a space from leaving that space at the
  // end.
  std::size_t end = std::min(scalars.size(), first + kDisplayNameLength);
  while (end > first && unicode::is_white_space(scalars[end - 1])) --end;
  if (end == first) return std::nullopt;
  std::string shown;
  for (std::size_t i = first; i < end; ++i) unicode::append_utf8(shown, scalars[i]);
  return shown;
}

}  // namespace tandor::relay
