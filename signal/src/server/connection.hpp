#pragma once
// One admitted WebSocket from its upgrade to its departure: the writer, the signalling loop, and
// the clean-up that takes the connection out of its room.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "signal/src/relay/relay_socket.hpp"
#include "signal/src/relay/avatar/avatar_download.hpp"
#include "signal/src/server/app_state.hpp"
#include "signal/src/usage/meter.hpp"

namespace tandor::signal::server {

// Runs on `strand`, which the socket's every operation uses.
boost::asio::awaitable<void> run_relay_connection(relay::WsStream& socket, relay::ConnectionStrand strand,
                                                  AppState state, std::shared_ptr<usage::Meter> meter,
                                                  std::shared_ptr<relay::AvatarDownloads> avatars);

}  // namespace tandor::signal::server
