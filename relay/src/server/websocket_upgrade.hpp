#pragma once
// The hand-over from HTTP to the signalling WebSocket. The request was checked by the admission
// rules already; the relay answers it itself and reads the WebSocket itself from then on. Bytes
// the client sent right after its request are the WebSocket's first.
//
// The WebSocket runs as a task of its own on the connection's strand: nothing of the HTTP phase
// (parser, read buffer) stays allocated while it lives.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/semaphore.hpp"
#include "relay/src/server/http_response.hpp"
#include "relay/src/server/websocket_admission.hpp"

namespace tandor::relay::server {

struct ServerContext;

// What a client may send behind its opening before it has the answer; a connection that sent
// more is dropped without one.
inline constexpr std::size_t kEarlyBytesLimit = 4096;

// The 101 answer to an opening whose Sec-WebSocket-Key is `key`.
std::string websocket_accept_answer(std::string_view key);

struct UpgradedConnection {
  // Dropped once the answer is out: the stream's own state (its timers) would otherwise stay, even
  // moved from, for the whole life of the WebSocket.
  std::optional<boost::beast::tcp_stream> stream;
  ConnectionStrand strand;
  async::SemaphorePermit admission;  // one of the WebSocket places
  async::SemaphorePermit place;      // one of the open-connection places
  boost::asio::ip::address remote;
  std::string key;    // Sec-WebSocket-Key
  std::string early;  // what the client sent behind its request
};

// Answers the handshake within the upgrade deadline and runs the connection until it ends.
boost::asio::awaitable<void> run_websocket(UpgradedConnection connection, std::shared_ptr<const ServerContext> context);

}  // namespace tandor::relay::server
