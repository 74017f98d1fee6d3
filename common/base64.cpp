/*
 * Converts bytes to padded base64 text and back, accepting on the way back only the exact text the
 * encoder would give. Decoding makes two passes: the first settles which symbols and padding are
 * allowed, the second packs the symbols into bytes and no longer has to check them. The two
 * directions share no state beyond the agreed alphabet.
 */
#include "common/base64.hpp"

#include <fmt/format.h>

namespace tandor {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet, with -1 for any other character, '=' included.
int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') {
      ++padding;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      return fail(fmt::format("a blank or line break at offset {}", i));
    }
    if (symbol_value(c) < 0) return fail(fmt::format("a symbol outside the base64 alphabet at offset {}", i));
    if (padding > 0) return fail(fmt::format("padding before the symbol at offset {}", i));
  }
  // Padding is known to be trailing by now; an empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) return fail("the last group is not completed to four symbols");
  if (padding > 2) return fail("more padding than a group can hold");

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int held = 0;
  const std::size_t symbols = text.size() - padding;
  for (std::size_t i = 0; i < symbols; ++i) {
    // Old bits may fall off the top of the word, since fewer than eight are still needed after
    // each step. For TQ== the values 19 and 16 make 1232 with 12 bits held; shifting by 4 gives
    // byte 77 and leaves four zero bits.
    bits = (bits << 6) | static_cast<std::uint32_t>(symbol_value(text[i]));
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> held) & 0xff));
    }
  }
  // Two symbols carry one byte and three carry two; whatever bits are left must be zero, or two
  // texts would decode to the same key.
  if ((bits & ((1u << held) - 1)) != 0) return fail("the last symbol has bits set beyond the encoded bytes");
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 because size() - 2 would wrap for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i + 1 == bytes.size()) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace tandor
