/*
 * Parses whole strings as signed 64-bit, unsigned 32-bit or single-precision numbers and returns
 * either the value or a fixed error text. The 32-bit parser narrows the result of the 64-bit one.
 * The float parser checks the syntax by hand before the standard conversion runs, and settles
 * itself what a number outside the float range becomes.
 */
#include "engine/src/syntax/number_syntax.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace tandor::engine {

Result<int64_t> parse_signed64(std::string_view text) {
  if (text.empty()) return fail(std::string(kEmptyInteger));
  bool negative = text.front() == '-';
  if (negative || text.front() == '+') text.remove_prefix(1);
  // A sign on its own counts as a bad digit, not as an empty string.
  if (text.empty()) return fail(std::string(kInvalidDigit));
  int64_t value = 0;
  // For "-12" the value goes 0, -1, -12. The first problem from the left decides the error, be it
  // a bad character or an overflow.
  for (char c : text) {
    if (!is_digit(c)) return fail(std::string(kInvalidDigit));
    int64_t digit = c - '0';
    // Negative numbers are accumulated downwards so that the minimum itself fits.
    bool overflow = __builtin_mul_overflow(value, int64_t{10}, &value) ||
                    (negative ? __builtin_sub_overflow(value, digit, &value)
                              : __builtin_add_overflow(value, digit, &value));
    if (overflow) return fail(std::string(negative ? kTooSmall : kTooLarge));
  }
  return value;
}

Result<uint32_t> parse_unsigned32(std::string_view text) {
  auto wide = parse_signed64(text);
  if (!wide) return fail(wide.error());
  // Covers values that fit 64 bits but not 32, such as -1 or 4294967296. Longer numbers have
  // already failed above with the 64-bit parser's text.
  if (*wide < 0 || *wide > int64_t{std::numeric_limits<uint32_t>::max()}) {
    return fail(fmt::format("{} is not in the range 0 to 4294967295", *wide));
  }
  return static_cast<uint32_t>(*wide);
}

namespace {

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Returns `pos` unchanged when no digit stands there, which callers use to detect an empty run.
std::size_t skip_digits(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  return pos;
}

bool is_sign(char c) { return c == '+' || c == '-'; }

// Sign, digits with at most one point, optional exponent; or a sign and inf, infinity, nan.
bool is_float_syntax(std::string_view text) {
  std::size_t pos = !text.empty() && is_sign(text.front()) ? 1 : 0;
  std::string_view word = text.substr(pos);
  if (equals_ignoring_case(word, "inf") || equals_ignoring_case(word, "infinity") ||
      equals_ignoring_case(word, "nan")) {
    return true;
  }
  std::size_t integer_end = skip_digits(text, pos);
  std::size_t digits = integer_end - pos;
  pos = integer_end;
  if (pos < text.size() && text[pos] == '.') {
    std::size_t fraction_end = skip_digits(text, pos + 1);
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." does
    // not.
    digits += fraction_end - pos - 1;
    pos = fraction_end;
  }
  if (digits == 0) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && is_sign(text[pos])) ++pos;
    std::size_t exponent_end = skip_digits(text, pos);
    // An exponent needs at least one digit: "1e" and "1e+" are refused.
    if (exponent_end == pos) return false;
    pos = exponent_end;
  }
  return pos == text.size();
}

// For a well-formed unsigned decimal that single precision cannot hold: whether it is too
// large (becomes infinity) rather than too small (becomes zero).
bool overflows_rather_than_underflows(std::string_view text) {
  std::size_t e = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, e);
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && is_sign(digits.front())) digits.remove_prefix(1);
    // The cap keeps a very long exponent from overflowing the integer, and is far beyond what a
    // float can hold.
    for (char c : digits) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  // The decimal position of the first significant digit.
  std::size_t point = mantissa.find('.');
  std::string_view integer = mantissa.substr(0, point);
  std::size_t first = integer.find_first_not_of('0');
  int64_t magnitude = 0;
  if (first != std::string_view::npos) {
    // Counts integer digits from the first nonzero one: "123.4" gives 3 and "007" gives 1.
    magnitude = static_cast<int64_t>(integer.size() - first);
  } else if (point != std::string_view::npos) {
    std::string_view fraction = mantissa.substr(point + 1);
    // Leading zeros of the fraction count downwards, so "0.004" gives -2. An all-zero fraction
    // finds no digit, and the minimum then falls back to its length.
    magnitude = -static_cast<int64_t>(std::min(fraction.find_first_not_of('0'), fraction.size()));
  }
  // "1e39" gives 1 + 39 = 40 and becomes infinity; "1e-50" gives 1 - 50 = -49 and becomes zero.
  return magnitude + exponent > 0;
}

}  // namespace

Result<float> parse_float32(std::string_view text) {
  if (text.empty()) return fail("cannot parse float from empty string");
  if (!is_float_syntax(text)) return fail("invalid float literal");
  bool negative = text.front() == '-';
  // from_chars accepts no leading plus, so either sign is taken off here and a minus is applied at
  // the end, which also keeps "-0" negative.
  if (is_sign(text.front())) text.remove_prefix(1);
  float value = 0;
  auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars leaves `value` untouched when out of range and does not say in which direction, so
  // the text itself is examined.
  if (status == std::errc::result_out_of_range) {
    value = overflows_rather_than_underflows(text) ? std::numeric_limits<float>::infinity() : 0.0F;
  } else if (status != std::errc{} || end != text.data() + text.size()) {
    return fail("invalid float literal");
  }
  return negative ? -value : value;
}

}  // namespace tandor::engine
