#pragma once
// GET /presence: who of the listed accounts is live, full, watching or offline, answered at once
// or, when the client already holds the current revision, held until that answer would change or
// the wait runs out. Waiting requests hold a presence permit only, so they never crowd out the
// friends routes, and they touch storage only when the rooms say their answer changed.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/async/select.hpp"
#include "common/clock.hpp"
#include "relay/src/presence/presence_load.hpp"
#include "relay/src/server/app_state.hpp"
#include "relay/src/server/http_response.hpp"
#include "relay/src/server/router.hpp"

namespace tandor::relay::presence {

// A waiting request looks at the room table's version this often.
inline constexpr std::chrono::milliseconds kPresencePollStep{250};

struct PresenceSettings {
  const Clock* clock = &system_clock();  // the wait's deadline
  async::Duration reload_permit_wait = std::chrono::seconds(5);
  // Asked at every step of a wait: true once the client has gone, which ends the wait unanswered.
  std::function<bool()> client_left{};
};

// {"friends":[…],"revision":"…"}, application/json.
server::HttpResponse presence_response(const LoadedPresence& loaded);
// {"friends":[…]}, application/json: the answer to a request that did not ask to wait.
server::HttpResponse presence_friends_response(const std::vector<PresenceEntry>& entries);

// Checks the session again and loads afresh; the answer to send instead when that fails.
boost::asio::awaitable<std::expected<LoadedPresence, server::HttpResponse>> reload_presence(
    server::AppState state, std::optional<std::string> authorization, std::vector<std::string> ids, bool watching,
    async::Duration permit_wait);

// `target` is the request target with its query; `authorization` the first Authorization value.
boost::asio::awaitable<server::HttpResponse> serve_presence(server::AppState state, std::string target,
                                                            std::optional<std::string> authorization,
                                                            PresenceSettings settings);

// The route of "/presence" for build_router.
server::AsyncHandler presence_route();

}  // namespace tandor::relay::presence
