#pragma once
// Decimal numbers as the command line and its values accept them: stricter than strtol and
// strtof (no blanks, no hexadecimal), with fixed error texts.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tandor::engine {

inline constexpr std::string_view kEmptyInteger = "cannot parse integer from empty string";
inline constexpr std::string_view kInvalidDigit = "invalid digit found in string";
inline constexpr std::string_view kTooLarge = "number too large to fit in target type";
inline constexpr std::string_view kTooSmall = "number too small to fit in target type";

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits after an optional "+"; digits are read left to right, so an overflow
// before a bad character is reported as the overflow.
template <class Unsigned>
Result<Unsigned> parse_unsigned(std::string_view text) {
  if (text.empty()) return fail(std::string(kEmptyInteger));
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail(std::string(kInvalidDigit));
  Unsigned value = 0;
  for (char c : text) {
    if (!is_digit(c)) return fail(std::string(kInvalidDigit));
    if (__builtin_mul_overflow(value, Unsigned{10}, &value) ||
        __builtin_add_overflow(value, static_cast<Unsigned>(c - '0'), &value)) {
      return fail(std::string(kTooLarge));
    }
  }
  return value;
}

Result<int64_t> parse_signed64(std::string_view text);

// Read as a signed number first, so that "-1" is out of range rather than a bad digit.
Result<uint32_t> parse_unsigned32(std::string_view text);

Result<float> parse_float32(std::string_view text);

}  // namespace tandor::engine
