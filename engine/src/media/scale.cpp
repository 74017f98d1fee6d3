/*
 * Splits the text at its first x or X and parses what stands on either side as unsigned numbers,
 * returning the first error met.
 */
#include "engine/src/media/scale.hpp"

#include <cstddef>
#include <optional>

#include "common/unicode.hpp"
#include "engine/src/syntax/number_syntax.hpp"

namespace tandor::engine {

Result<Scale> parse_scale(std::string_view text) {
  std::size_t pos = 0;
  std::optional<std::size_t> separator;
  while (pos < text.size()) {
    std::size_t start = pos;
    auto code_point = unicode::decode_next(text, pos);
    if (!code_point) {
      // A malformed sequence is stepped over one byte from where it began, so the scan moves on
      // whatever decode_next did to `pos`.
      pos = start + 1;
      continue;
    }
    if (*code_point == U'x' || *code_point == U'X') {
      separator = start;
      break;
    }
  }
  if (!separator) return fail("scale must look like 1920x1080");
  auto width = parse_unsigned<uint32_t>(unicode::trim_white_space(text.substr(0, *separator)));
  if (!width) return fail(width.error());
  // The separator is a single byte: in "1920x1080" it sits at 4 and the height starts at 5.
  auto height = parse_unsigned<uint32_t>(unicode::trim_white_space(text.substr(*separator + 1)));
  if (!height) return fail(height.error());
  return Scale{*width, *height};
}

}  // namespace tandor::engine
