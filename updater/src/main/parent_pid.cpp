/*
 * Turns decimal text into a 32-bit process id, testing for empty text, then foreign characters,
 * then range, so that each fault has its own cause.
 */
#include "updater/src/main/parent_pid.hpp"

#include <algorithm>

namespace tandor::updater {
namespace {

std::unexpected<Error> invalid_pid(const char* cause) {
  return fail(Error("invalid parent PID").caused_by(Error(cause)));
}

}  // namespace

Result<std::uint32_t> parse_parent_pid(std::string_view text) {
  if (text.empty()) return invalid_pid("cannot parse integer from empty string");
  // One plus sign is dropped: "+" leaves nothing and "++1" leaves "+1", and both fail the digit
  // test.
  std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return invalid_pid("invalid digit found in string");
  }
  std::uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps `value` within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap however long the text is.
    if (value > UINT32_MAX) return invalid_pid("number too large to fit in target type");
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace tandor::updater
