#include "common/net/url_host.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace tandor::net {

bool is_loopback_host(const boost::urls::url_view& url) {
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
      return url.host_ipv4_address().is_loopback();
    case boost::urls::host_type::ipv6:
      return url.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name: {
      constexpr std::string_view kLocalhost = "localhost";
      const auto host = url.encoded_host();
      return std::equal(host.begin(), host.end(), kLocalhost.begin(), kLocalhost.end(),
                        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    }
    default:
      return false;
  }
}

}  // namespace tandor::net
