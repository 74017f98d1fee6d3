/*
 * Decodes, checks, encodes and cleans UTF-8 text. Validation, trimming and both replacement
 * functions rest on decode_next, so they agree on what is well formed. It reports an ill-formed
 * sequence by returning nothing and leaving the position alone, so each caller's loop must itself
 * step forward or stop. Nothing here keeps state between calls.
 */
#include "common/unicode.hpp"

namespace tandor::unicode {

std::optional<char32_t> decode_next(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t length;
  char32_t cp;
  char32_t min;
  // The lead byte gives the length and the top bits of the code point; min is the smallest value
  // that needs that length. For C0 AF the result is 0x2F, below 0x80, so the check after the loop
  // rejects it as overlong.
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  // Must come before the loop, which reads the continuation bytes without bounds checks.
  if (pos + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C3 A9 starts with 3, then (3 << 6) | 0x29 gives 0xE9,
    // é.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += length;
  return cp;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Plain ASCII runs are the common case.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (!decode_next(text, pos)) return false;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+FFFD takes this branch: 0xF, 0x3F and 0x3D become EF BF BD.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x2000 && cp <= 0x200A);
  }
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    // Decodes through a copy, so begin stays on the first character that is kept.
    std::size_t next = begin;
    auto cp = decode_next(text, next);
    if (!cp || !is_white_space(*cp)) break;
    begin = next;
  }
  // One forward pass finds the end: end moves only past characters that are not white space, so
  // for "x y " it stops at 3. An ill-formed byte counts as content. Text that is all white space
  // leaves end equal to begin, giving an empty view.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    auto cp = decode_next(text, pos);
    if (!cp) {
      ++pos;
      end = pos;
      continue;
    }
    if (!is_white_space(*cp)) end = pos;
  }
  return text.substr(begin, end - begin);
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

namespace {

// Well-formed characters are kept (controls become blanks when asked); each ill-formed byte
// becomes U+FFFD.
std::string repaired(std::string_view text, bool controls_to_blanks) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    auto cp = decode_next(text, pos);
    if (!cp) {
      append_utf8(out, 0xFFFD);
      // Skips one byte, not the length the lead byte announced, so a valid character right after a
      // broken lead byte survives.
      pos = start + 1;
    } else if (controls_to_blanks && is_control(*cp)) {
      out += ' ';
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace

std::string replace_control_characters(std::string_view text) { return repaired(text, true); }

std::string replace_invalid_utf8(std::string_view text) { return repaired(text, false); }

}  // namespace tandor::unicode
