#pragma once
// The listener's loop: it only accepts. Past the connection cap a new connection is closed at
// once; when the process runs out of descriptors, one held in reserve makes room to accept the
// waiting connection and close it, so accept neither spins nor leaves clients hanging.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>

#include "common/async/semaphore.hpp"
#include "common/error.hpp"
#include "relay/src/rooms/relay_socket.hpp"
#include "relay/src/server/relay_limits.hpp"

namespace tandor::relay::server {

struct AcceptedConnection {
  boost::asio::ip::tcp::socket socket;
  relay::ConnectionStrand strand;  // the socket's executor
  async::SemaphorePermit place;    // one of the open-connection places, held until the connection ends
};

using StartConnection = std::function<void(AcceptedConnection)>;

// Returns only when the acceptor fails for good (it was closed).
boost::asio::awaitable<Status> accept_connections(boost::asio::ip::tcp::acceptor& acceptor, async::Semaphore& places,
                                                  const RelayLimits& limits, StartConnection start);

}  // namespace tandor::relay::server
