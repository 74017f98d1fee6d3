#pragma once
// Whether a URL names this machine: plain http and signed requests are allowed only there.

#include <boost/url/url_view.hpp>

namespace tandor::net {

// A loopback IPv4 or IPv6 address, or the name "localhost" in any case.
bool is_loopback_host(const boost::urls::url_view& url);

}  // namespace tandor::net
