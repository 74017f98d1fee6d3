#pragma once
// The hand-over from HTTP to the signalling WebSocket. The request was checked by the admission
// rules already; the WebSocket library answers it from a canonical copy, so that its own stricter
// checks (a Host header, token lists) refuse nothing those rules admit. Bytes the client sent
// right after its request follow that copy, and the WebSocket reads them first.
//
// The WebSocket runs as a task of its own on the connection's strand: nothing of the HTTP phase
// (parser, read buffer) stays allocated while it lives.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/async/semaphore.hpp"
#include "relay/src/server/http_response.hpp"
#include "relay/src/server/websocket_admission.hpp"

namespace tandor::signal::server {

struct ServerContext;

// What the WebSocket's read buffer holds at most before its first frame is read.
inline constexpr std::size_t kWebSocketReadBuffer = 4096;

// The opening the WebSocket library reads: the handshake fields of `request`, then `after`.
// Nothing when it does not fit in the WebSocket's read buffer.
std::optional<std::string> websocket_opening(const HttpRequest& request, std::string_view after);

struct UpgradedConnection {
  boost::beast::tcp_stream stream;
  ConnectionStrand strand;
  async::SemaphorePermit admission;  // one of the WebSocket places
  async::SemaphorePermit place;      // one of the open-connection places
  boost::asio::ip::address remote;
};

// Answers the handshake within the upgrade deadline and runs the connection until it ends.
boost::asio::awaitable<void> run_websocket(UpgradedConnection connection, std::string opening,
                                           std::shared_ptr<const ServerContext> context);

}  // namespace tandor::signal::server
