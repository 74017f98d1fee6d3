#pragma once
// One admitted WebSocket from its upgrade to its departure: the writer, the signalling loop, and
// the clean-up that takes the connection out of its room.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "relay/src/rooms/relay_socket.hpp"
#include "relay/src/avatar/avatar_download.hpp"
#include "relay/src/server/app_state.hpp"
#include "relay/src/server/socket_poller.hpp"
#include "relay/src/usage/meter.hpp"

namespace tandor::relay::server {

// Runs on `strand`, which the socket's every operation uses; the socket leaves the runtime's
// reactor for `poller`. `early` is what the client sent right behind its handshake; `remote` is its
// address.
boost::asio::awaitable<void> run_relay_connection(boost::asio::ip::tcp::socket socket, SocketPoller& poller,
                                                  std::string early, relay::ConnectionStrand strand,
                                                  AppState state, std::shared_ptr<usage::Meter> meter,
                                                  std::shared_ptr<relay::AvatarDownloads> avatars,
                                                  boost::asio::ip::address remote);

}  // namespace tandor::relay::server
