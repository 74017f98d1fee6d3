#pragma once
// Turns Discord's one-time authorisation code into the account that signed in: the code goes to
// the token endpoint with the application's credentials, the access token to the current-user
// endpoint, and the user record becomes an Identity. The access token is then dropped.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "relay/src/auth/identity.hpp"
#include "relay/src/server/app_state.hpp"
#include "relay/src/signin/discord_settings.hpp"

namespace tandor::relay::signin {

// The outermost messages of the exchange's failures; a polling program sees exactly these.
inline constexpr std::string_view kTokenRequestFailed = "token request failed";
inline constexpr std::string_view kTokenRejected = "Discord rejected the token exchange";
inline constexpr std::string_view kTokenMalformed = "malformed token response";
inline constexpr std::string_view kUserRequestFailed = "user request failed";
inline constexpr std::string_view kUserRejected = "Discord rejected the user request";
inline constexpr std::string_view kUserMalformed = "malformed user response";

struct DiscordUser {
  std::string id{};
  std::string username{};
  std::optional<std::string> global_name{};  // missing and null alike
  std::optional<std::string> avatar{};
};

// The token endpoint's answer as far as sign-in reads it: its `access_token`.
Result<std::string> parse_token_response(std::string_view body);
Result<DiscordUser> parse_discord_user(std::string_view body);

// The display name is `global_name` whenever Discord gave one, even an empty one.
auth::Identity identity_from_user(DiscordUser user, std::string_view cdn_origin);

// "grant_type=authorization_code&code=…&redirect_uri=…", form-encoded.
std::string token_request_body(std::string_view code, std::string_view redirect_uri);
// "Basic " and base64 of "id:secret".
std::string basic_credentials(std::string_view client_id, std::string_view client_secret);

boost::asio::awaitable<Result<auth::Identity>> exchange_discord_code(server::DiscordOAuthConfig config,
                                                                      DiscordSettings discord, std::string code);

}  // namespace tandor::relay::signin
