#pragma once
// Standard base64 (RFC 4648 section 4: "A-Z a-z 0-9 + /", "=" padding) for avatar texts.

#include <cstdint>
#include <span>
#include <string>

namespace tandor::signal::relay {

std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace tandor::signal::relay
