#pragma once
// The relay's configuration, read once at start-up. A variable that is set but not valid UTF-8
// counts as unset; values are used exactly as given.

#include <optional>
#include <string>
#include <string_view>

#include "relay/src/server/app_state.hpp"

namespace tandor::relay::server {

using EnvLookup = std::optional<std::string> (*)(const char* name);

std::optional<std::string> read_environment(const char* name);

std::optional<DiscordOAuthConfig> discord_oauth_from(EnvLookup lookup);

// "google" + 16 hex digits + ".html", exactly.
bool is_site_verification_name(std::string_view name);

}  // namespace tandor::relay::server
