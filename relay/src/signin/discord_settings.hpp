#pragma once
// Where the relay finds Discord and how long it waits for it. Production uses Discord's public
// origins; TANDOR_DISCORD_WEB_ORIGIN (the authorisation page), TANDOR_DISCORD_API_ORIGIN (token and
// current-user endpoints) and TANDOR_DISCORD_CDN_ORIGIN (avatar addresses) replace them, so tests
// can point the relay at a fake Discord on loopback.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tandor::relay::signin {

inline constexpr std::string_view kDefaultDiscordWebOrigin = "https://discord.com";
inline constexpr std::string_view kDefaultDiscordApiOrigin = "https://discord.com";

struct DiscordTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  // From the start of a request until its whole answer body has been read.
  std::chrono::milliseconds request{std::chrono::seconds(30)};
};

struct DiscordSettings {
  std::string web_origin{};  // "scheme://host[:port]", no trailing "/"
  std::string api_origin{};
  std::string cdn_origin{};
  DiscordTimeouts timeouts{};
};

// "scheme://host[:port]" for an https origin, or an http one on a loopback host; nothing for
// anything else (a path, a query, credentials, another scheme, plain http to another host).
std::optional<std::string> normalise_origin(std::string_view text);

using OriginLookup = std::optional<std::string> (*)(const char* name);

// Each origin is its variable when that is set and not empty, else Discord's public one. Nothing
// when a variable is set to something that is not a usable origin: the relay then treats Discord
// sign-in as not configured rather than send credentials somewhere unintended.
std::optional<DiscordSettings> discord_settings_from(OriginLookup lookup);
std::optional<DiscordSettings> discord_settings_from_environment();

}  // namespace tandor::relay::signin
