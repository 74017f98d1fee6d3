#pragma once
// `tandor serve`: the relay that pairs hosts and viewers by share code.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "common/error.hpp"
#include "relay/src/avatar/avatar_download.hpp"

namespace tandor::relay::server {

// Serves until the process ends; returns only when it cannot start (or its listener fails).
// Avatar images are prepared through `run_blocking`.
boost::asio::awaitable<Status> run_relay_server(std::string addr, relay::BlockingRunner run_blocking);

}  // namespace tandor::relay::server
