#pragma once
// One accepted TCP connection: HTTP/1.1 requests with keep-alive until one of them upgrades to
// the signalling WebSocket.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "relay/src/avatar/avatar_download.hpp"
#include "relay/src/server/router.hpp"
#include "relay/src/server/websocket_admission.hpp"
#include "relay/src/usage/meter.hpp"

namespace tandor::signal::server {

struct ServerContext {
  Router router;
  std::shared_ptr<usage::Meter> meter{};  // null: usage logging is off
  std::shared_ptr<relay::AvatarDownloads> avatars{};
};

// Runs on `strand`, the executor `socket` was accepted on.
boost::asio::awaitable<void> serve_http_connection(boost::asio::ip::tcp::socket socket, ConnectionStrand strand,
                                                   std::shared_ptr<const ServerContext> context);

}  // namespace tandor::signal::server
