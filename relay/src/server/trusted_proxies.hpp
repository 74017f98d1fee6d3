#pragma once
// Which peers may name the client they speak for, and the client address a request counts
// against. A client's address is its socket's; only a connection from a trusted proxy may name
// another, in X-Forwarded-For (the right-most entry that is not itself a trusted proxy: entries to
// its left are whatever the client chose to send) or else in X-Real-IP. A header that cannot be
// read leaves the socket's address, never a guess.
//
// IPv4 addresses and IPv4-mapped IPv6 addresses are one and the same: 127.0.0.1 in the setting
// covers a dual-stack listener's ::ffff:127.0.0.1, and "::ffff:0:0/96" covers every IPv4 address.

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "relay/src/server/http_response.hpp"

namespace tandor::relay::server {

inline constexpr const char* kTrustedProxiesVariable = "TANDOR_TRUSTED_PROXIES";

class TrustedProxies {
 public:
  // No proxy trusted: every client is its socket.
  TrustedProxies() = default;

  // Comma-separated addresses and CIDR blocks; spaces around an entry are ignored, and empty text
  // trusts nobody. Fails on the first entry that is neither, naming it.
  static Result<TrustedProxies> parse(std::string_view text);

  bool empty() const { return blocks_.empty(); }
  bool trusts(const boost::asio::ip::address& peer) const;

  // The setting as it was understood, for the start-up line: "127.0.0.1, 10.0.0.0/8".
  std::string describe() const;

  // The address the request from `peer` counts against.
  boost::asio::ip::address client_of(const boost::asio::ip::address& peer, const HttpRequest& head) const;

 private:
  struct Block {
    boost::asio::ip::address_v6::bytes_type network{};  // IPv4 held mapped
    unsigned prefix = 128;                                // bits, in the mapped space
    std::string text{};
  };
  bool covers(const Block& block, const boost::asio::ip::address& address) const;

  std::vector<Block> blocks_;
};

// One address as a header carries it: IPv4 or IPv6, spaces around it ignored; mapped IPv6 comes
// back as IPv4. Nothing for anything else (ports, brackets, names, "unknown").
std::optional<boost::asio::ip::address> header_address(std::string_view text);

}  // namespace tandor::relay::server
