/*
 * Splits a ws or wss URL into what is needed to connect and to send the opening request, and
 * decides whether an address may carry a token. The first check that fails ends the parse with its
 * text.
 */
#include "signal/src/client/relay_address.hpp"

#include "common/net/url_host.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/url.hpp>

namespace tandor::signal::client {

Result<RelayAddress> parse_relay_address(const std::string& url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return fail("HTTP format error: " + parsed.error().message());
  RelayAddress address;
  if (parsed->scheme() == "wss") {
    address.tls = true;
  } else if (parsed->scheme() != "ws") {
    return fail("URL error: URL scheme not supported");
  }
  if (!parsed->has_authority()) return fail("URL error: No host name in the URL");
  address.host = parsed->encoded_host_address();
  if (address.host.empty()) return fail("URL error: URL contains empty host name");
  // The host is kept percent-encoded, so an escape such as %41 is still visible here. Only wss
  // refuses it.
  if (address.tls && address.host.find('%') != std::string::npos) return fail("TLS error: Invalid DNS name");
  address.port = parsed->has_port() ? std::string(parsed->port()) : (address.tls ? "443" : "80");
  address.host_header = parsed->encoded_host_and_port();
  // An empty path with the query a=1 gives the target /?a=1.
  address.target = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) address.target += "?" + std::string(parsed->encoded_query());
  return address;
}

bool may_carry_token(const RelayAddress& address) {
  return address.tls || net::is_loopback_host(address.host);
}

}  // namespace tandor::signal::client
