#pragma once
// A relay WebSocket address taken apart for connecting: ws or wss, host, port, request target.

#include <string>

#include "common/error.hpp"

namespace tandor::signal::client {

struct RelayAddress {
  bool tls = false;
  std::string host{};         // without brackets for IPv6 literals
  std::string port{};         // the URL's, or 80 / 443
  std::string host_header{};  // the authority without user information
  std::string target{};       // path and query; "/" for an empty path
};

// The error's text is the cause part of "could not reach signalling server at {url}: {cause}".
Result<RelayAddress> parse_relay_address(const std::string& url);

// A session token may travel only encrypted or to this machine.
bool may_carry_token(const RelayAddress& address);

}  // namespace tandor::signal::client
