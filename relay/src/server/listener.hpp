#pragma once
// Binding the listen address exactly as asked: every resolved address in order, backlog 128, no
// socket options.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"

namespace tandor::relay::server {

inline constexpr int kListenBacklog = 128;

// "host:port", "[v6]:port". Nothing when there is no port separator.
std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view addr);

boost::asio::awaitable<Result<boost::asio::ip::tcp::acceptor>> bind_listener(std::string addr);

}  // namespace tandor::relay::server
