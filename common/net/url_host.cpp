/*
 * Decides from the text or the parsed URL alone whether a host is loopback, without a DNS lookup.
 * The URL overload asks addresses the parser has already decoded and hands names to the text
 * overload.
 */
#include "common/net/url_host.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>

namespace tandor::net {

bool is_loopback_host(std::string_view host) {
  // The size test comes first because front() and back() are undefined on an empty view.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  constexpr std::string_view kLocalhost = "localhost";
  if (std::equal(host.begin(), host.end(), kLocalhost.begin(), kLocalhost.end(),
                 [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
    return true;
  }
  boost::system::error_code not_an_address;
  auto address = boost::asio::ip::make_address(host, not_an_address);
  return !not_an_address && address.is_loopback();
}

bool is_loopback_host(const boost::urls::url_view& url) {
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
      return url.host_ipv4_address().is_loopback();
    case boost::urls::host_type::ipv6:
      return url.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name:
      // The name is compared still percent-encoded, so "local%68ost" does not count as loopback.
      return is_loopback_host(std::string_view(url.encoded_host()));
    default:
      return false;
  }
}

}  // namespace tandor::net
