/*
 * Checks and normalises hex text using plain ASCII ranges, so the locale has no influence.
 */
#include "updater/src/main/hex_digest.hpp"

#include <algorithm>

namespace tandor::updater {

bool is_ascii_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Other characters pass through unchanged: "9f-x" becomes "9F-x".
std::string to_upper_hex(std::string hex) {
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; });
  return hex;
}

}  // namespace tandor::updater
