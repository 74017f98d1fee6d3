#pragma once
// The only code that writes to a connection's socket: queued messages first, then the latest
// roster whenever it changed, one whole frame at a time.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "common/async/watch.hpp"
#include "relay/src/rooms/peer_handle.hpp"
#include "relay/src/rooms/relay_socket.hpp"

namespace tandor::signal::server {

// Runs until cancelled, or until a send fails or takes longer than `write_limit`; either ends the
// connection through `self`. Must run on the socket's strand.
boost::asio::awaitable<void> forward_to_socket(relay::WsStream& socket, relay::OutgoingReceiver queue,
                                               async::WatchReceiver<std::optional<WatchRoster>> roster,
                                               relay::PeerHandle self, std::chrono::milliseconds write_limit);

}  // namespace tandor::signal::server
