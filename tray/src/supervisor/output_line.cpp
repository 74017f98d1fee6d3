/*
 * Scans the text line by line without copying it, and returns a view into the caller's buffer,
 * which must therefore outlive the result.
 */
#include "tray/src/supervisor/output_line.hpp"

#include "common/unicode.hpp"

namespace tandor::tray {

std::optional<std::string_view> first_line_opening_with(std::string_view text, char opening) {
  for (;;) {
    auto feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    // An unterminated last line keeps its carriage return: only a line feed after it makes it part
    // of a line ending.
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    std::size_t start = 0;
    while (start < line.size()) {
      std::size_t next = start;
      auto code_point = unicode::decode_next(line, next);
      if (!code_point || !unicode::is_white_space(*code_point)) break;
      start = next;
    }
    if (start < line.size() && line[start] == opening) return line;
    if (feed == std::string_view::npos) return std::nullopt;
    text.remove_prefix(feed + 1);
  }
}

}  // namespace tandor::tray
