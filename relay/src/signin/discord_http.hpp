#pragma once
// One request to Discord. Unlike net::fetch it keeps "the answer never came" apart from "the answer
// came but its body did not", because sign-in reports the two differently. Follows no redirects:
// every request to Discord carries a credential.

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/net/http_client.hpp"
#include "common/net/name_lookup.hpp"
#include "relay/src/signin/discord_settings.hpp"

namespace tandor::relay::signin {

inline constexpr std::size_t kDiscordBodyLimit = 1024 * 1024;

struct DiscordReply {
  net::HttpResponse response{};  // the body is read only for a status outside 400 to 599
  Status body_read{};            // why the body could not be read whole in time
};

// Fails when the request cannot be sent or the answer's head does not arrive in time: connecting
// (name lookup, TCP, TLS) must end within `timeouts.connect`, and everything, body included,
// within `timeouts.request` of the start. `lookup` empty: the system's resolver.
boost::asio::awaitable<Result<DiscordReply>> discord_request(net::HttpRequest request, DiscordTimeouts timeouts,
                                                             net::LookupFunction lookup = {});

// A header value must not hold control characters other than tab.
bool is_header_value(std::string_view value);

}  // namespace tandor::relay::signin
