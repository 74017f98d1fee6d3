#pragma once
// The origin of the Discord avatar CDN. Production uses Discord's public origin;
// TANDOR_DISCORD_CDN_ORIGIN replaces it (tests point it at a fake on loopback); sign-in builds
// avatar URLs under the same setting.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandor::relay {

inline constexpr const char* kDiscordCdnOriginVariable = "TANDOR_DISCORD_CDN_ORIGIN";
inline constexpr std::string_view kDefaultDiscordCdnOrigin = "https://cdn.discordapp.com";

struct CdnOrigin {
  bool https = true;
  std::string host{};  // as written in a URL, lower case ("cdn.discordapp.com", "127.0.0.1", "[::1]")
  std::uint16_t port = 443;

  friend bool operator==(const CdnOrigin&, const CdnOrigin&) = default;
};

// "scheme://host[:port]" with at most a "/" after it: no user information, path, query or
// fragment. https with any host; http only with a loopback host (127.0.0.0/8, [::1],
// "localhost"). Nothing for anything else.
std::optional<CdnOrigin> parse_cdn_origin(std::string_view text);

// Read once at start-up: Discord's public origin when the variable is unset or empty, the parsed
// variable when it is valid, and nothing (avatar downloads off) when it is malformed.
std::optional<CdnOrigin> cdn_origin_from_environment();

}  // namespace tandor::relay
