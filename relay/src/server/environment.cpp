/*
 * Reads settings from the environment, dropping text that is not well-formed UTF-8, and checks the
 * form of site verification file names. The OAuth settings come through a lookup function passed
 * in, so they need not come from the real environment.
 */
#include "relay/src/server/environment.hpp"

#include <cstdlib>

namespace tandor::relay::server {
namespace {

bool valid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) return false;
    // Keeps the lead byte's payload bits: for C3 A9 the mask is 0x1F, leaving 3, and the next byte
    // makes it (3 << 6) | 0x29 = 0xE9.
    char32_t value = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // Smallest value each length may encode, indexed by length. C0 80 decodes to 0, below 0x80,
    // and is refused as overlong; surrogates and values past 0x10FFFF are refused too.
    const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < minimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    at += length;
  }
  return true;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::optional<std::string> read_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<DiscordOAuthConfig> discord_oauth_from(EnvLookup lookup) {
  auto id = lookup("DISCORD_CLIENT_ID");
  auto secret = lookup("DISCORD_CLIENT_SECRET");
  auto redirect = lookup("DISCORD_REDIRECT_URI");
  // The redirect must be set but may be empty, while an empty id or secret counts as no
  // configuration.
  if (!id || !secret || !redirect || id->empty() || secret->empty()) return std::nullopt;
  return DiscordOAuthConfig{.client_id = *id, .client_secret = *secret, .redirect_uri = *redirect};
}

bool is_site_verification_name(std::string_view name) {
  constexpr std::string_view kPrefix = "google", kSuffix = ".html";
  // The exact length, 27, keeps prefix, digits and suffix from overlapping.
  if (name.size() != kPrefix.size() + 16 + kSuffix.size()) return false;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  for (char c : name.substr(kPrefix.size(), 16)) {
    if (!is_hex(c)) return false;
  }
  return true;
}

}  // namespace tandor::relay::server
