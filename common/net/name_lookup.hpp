#pragma once
// Name lookups for outgoing connections. Asio's own resolver runs every lookup of an io_context on
// one hidden thread, so one slow answer holds up every other lookup and no deadline can end it.
// Here each lookup runs on one of a few threads of its own and its wait ends at the request's
// deadline; a lookup that outlives its deadline runs on, and its answer is thrown away.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace tandor::net {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

// A blocking lookup of a host name and a numeric port. Tests pass their own.
using LookupFunction = std::function<Result<Endpoints>(const std::string& host, const std::string& port)>;

// At most this many lookups run at once; later ones wait for a thread (within their deadline).
inline constexpr std::size_t kLookupThreads = 8;

// The system's resolver (getaddrinfo, addresses of configured families only). Fails
// "dns error: <reason>".
Result<Endpoints> system_lookup(const std::string& host, const std::string& port);

// The addresses of `host`: an IP literal at once, a name through `lookup` (empty: system_lookup)
// on a lookup thread. Fails "dns error: operation timed out" when `deadline` comes first.
boost::asio::awaitable<Result<Endpoints>> look_up(std::string host, std::string port,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  LookupFunction lookup = {});

}  // namespace tandor::net
