#pragma once
// Digests are compared as upper-case hexadecimal, so the case the client wrote does not matter.

#include <string>

namespace tandor::updater {

bool is_ascii_hex_digit(char c);

// `hex` with a to f raised to A to F; every other byte stays.
std::string to_upper_hex(std::string hex);

}  // namespace tandor::updater
