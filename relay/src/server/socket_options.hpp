#pragma once
// Options of every accepted connection (the listener itself keeps none). Nagle's algorithm is off:
// relayed messages are small and must not wait for the peer's delayed acknowledgement. TCP
// keep-alive finds a peer whose network vanished without a word.

#include <boost/asio/ip/tcp.hpp>

#include "relay/src/server/relay_limits.hpp"

namespace tandor::relay::server {

// A socket that fails to take an option is left as it is: its next read or write reports why.
void tune_accepted_socket(boost::asio::ip::tcp::socket& socket, const RelayLimits& limits);

}  // namespace tandor::relay::server
