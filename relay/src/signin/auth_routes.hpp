#pragma once
// The relay's browser sign-in: GET /auth/start opens an attempt under a fresh state token and names
// Discord's authorisation page, GET /auth/callback is where Discord sends the browser back, and
// GET /auth/poll hands the attempt's outcome, with the session token, to the program that started
// it, once.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "relay/src/server/address_budget.hpp"
#include "relay/src/server/app_state.hpp"
#include "relay/src/server/http_response.hpp"
#include "relay/src/server/router.hpp"
#include "relay/src/signin/discord_settings.hpp"

namespace tandor::relay::signin {

// /auth/start adds an attempt only below this many, so a flood of starts stays bounded.
inline constexpr std::size_t kMaxLoginAttempts = 1024;
// A full table is swept for expired attempts at most this often.
inline constexpr std::chrono::seconds kAttemptSweepInterval{1};

inline constexpr std::string_view kNotConfiguredText = "Discord login is not configured on this relay";
inline constexpr std::string_view kTooManyAttemptsText = "too many login attempts; try again later";
inline constexpr std::string_view kCancelledMessage = "Login was cancelled";
inline constexpr std::string_view kQueryRefusalPrefix = "Failed to deserialize query string: ";

// "{web}/oauth2/authorize?response_type=code&client_id=…&scope=identify&state=…&redirect_uri=…"
std::string authorization_url(std::string_view web_origin, std::string_view client_id, std::string_view state,
                              std::string_view redirect_uri);

// `discord` is nothing when the Discord origin settings are unusable; sign-in then counts as not
// configured, like a relay started without the Discord credentials. `starts` counts the starts of
// each client address (none: no budget), so that one address cannot fill the attempt table.
boost::asio::awaitable<server::HttpResponse> serve_auth_start(server::AppState state,
                                                              std::optional<DiscordSettings> discord,
                                                              std::shared_ptr<server::AddressBudget> starts = {},
                                                              boost::asio::ip::address client = {});
// `target` is the request target, query included.
boost::asio::awaitable<server::HttpResponse> serve_auth_poll(server::AppState state, std::string target);
boost::asio::awaitable<server::HttpResponse> serve_auth_callback(server::AppState state, std::string target,
                                                                 std::optional<DiscordSettings> discord);

// The three routes for build_router, with the Discord settings read once from the environment;
// /auth/start with its per-address budget from the relay's limits.
server::AsyncHandler auth_start_route();
server::AsyncHandler auth_poll_route();
server::AsyncHandler auth_callback_route();

}  // namespace tandor::relay::signin
