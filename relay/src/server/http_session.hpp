#pragma once
// One accepted TCP connection: HTTP/1.1 requests with keep-alive until one of them upgrades to
// the signalling WebSocket. Every wait of the HTTP phase has a deadline: for the first byte of a
// request, for the rest of its head, and for writing each answer.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "relay/src/avatar/avatar_download.hpp"
#include "relay/src/server/accept_loop.hpp"
#include "relay/src/server/relay_limits.hpp"
#include "relay/src/server/trusted_proxies.hpp"
#include "relay/src/server/router.hpp"
#include "relay/src/server/socket_poller.hpp"
#include "relay/src/usage/meter.hpp"

namespace tandor::relay::server {

struct ServerContext {
  Router router;
  std::shared_ptr<usage::Meter> meter{};  // null: usage logging is off
  std::shared_ptr<relay::AvatarDownloads> avatars{};
  RelayLimits limits{};
  TrustedProxies trusted_proxies{};  // who may name the client it speaks for
  std::shared_ptr<SocketPoller> poller{};  // readiness of the WebSockets
};

// Runs on the connection's strand, the executor its socket was accepted on.
boost::asio::awaitable<void> serve_http_connection(AcceptedConnection connection,
                                                   std::shared_ptr<const ServerContext> context);

}  // namespace tandor::relay::server
