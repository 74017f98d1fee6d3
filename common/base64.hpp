#pragma once
// Standard base64 (RFC 4648 section 4: "A-Z a-z 0-9 + /", "=" padding).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tandor {

std::string encode_base64(std::span<const std::uint8_t> bytes);

// "=" padding and nothing else: no blanks or line breaks, the last group padded, and no stray
// bits in the last symbol. The faults never quote the text, which may be a key.
Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

}  // namespace tandor
