#pragma once
// SHA-256 digests as the system writes them: 64 lowercase hexadecimal digits.

#include <string>
#include <string_view>

namespace tandor {

std::string sha256_hex(std::string_view bytes);

}  // namespace tandor
