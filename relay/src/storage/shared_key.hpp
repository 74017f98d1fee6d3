#pragma once
// What the table and blob clients share when they sign a request: the account key's strict
// base64 form, HMAC-SHA256 and the HTTP date that goes both into a header and into the signature.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"

namespace tandor::relay::storage {

using tandor::decode_base64_strict;
using tandor::encode_base64;

// The account key's bytes; fails "TANDOR_TABLE_KEY is not valid base64" with the fault below it.
Result<std::vector<std::uint8_t>> decode_account_key(std::string_view key);

// base64 of HMAC-SHA256 over `message`: always 44 characters.
std::string hmac_sha256_base64(std::span<const std::uint8_t> key, std::string_view message);

// Decodes the key anew and signs: nothing about a key is kept between requests.
Result<std::string> sign_with_account_key(std::string_view key, std::string_view string_to_sign);

// IMF-fixdate (RFC 7231 section 7.1.1.1) in whole seconds: "Tue, 01 Aug 2023 09:05:07 GMT".
std::string http_date(Clock::WallTime at);

}  // namespace tandor::relay::storage
