#include "relay/src/signin/discord_settings.hpp"

#include "common/environment.hpp"
#include "relay/src/avatar/cdn_origin.hpp"

namespace tandor::relay::signin {
namespace {

std::optional<std::string> environment_text(const char* name) {
  // A variable that is set but not UTF-8 is a broken setting, not an absent one: hand on a value
  // no origin can match rather than fall back to the public origin.
  if (env_is_set(name) && !env_text(name)) return std::string("\xff");
  return env_text(name);
}

std::optional<std::string> origin_setting(OriginLookup lookup, const char* name, std::string_view fallback) {
  std::optional<std::string> value = lookup(name);
  return normalise_origin(value && !value->empty() ? std::string_view(*value) : fallback);
}

}  // namespace

std::optional<std::string> normalise_origin(std::string_view text) {
  // The avatar CDN's origin rules are the ones every Discord origin needs.
  auto origin = relay::parse_cdn_origin(text);
  if (!origin) return std::nullopt;
  std::string out = origin->https ? "https://" : "http://";
  out += origin->host;
  if (origin->port != (origin->https ? 443 : 80)) out += ":" + std::to_string(origin->port);
  return out;
}

std::optional<DiscordSettings> discord_settings_from(OriginLookup lookup) {
  auto web = origin_setting(lookup, "TANDOR_DISCORD_WEB_ORIGIN", kDefaultDiscordWebOrigin);
  auto api = origin_setting(lookup, "TANDOR_DISCORD_API_ORIGIN", kDefaultDiscordApiOrigin);
  auto cdn = origin_setting(lookup, relay::kDiscordCdnOriginVariable, relay::kDefaultDiscordCdnOrigin);
  if (!web || !api || !cdn) return std::nullopt;
  return DiscordSettings{.web_origin = std::move(*web), .api_origin = std::move(*api), .cdn_origin = std::move(*cdn)};
}

std::optional<DiscordSettings> discord_settings_from_environment() { return discord_settings_from(environment_text); }

}  // namespace tandor::relay::signin
