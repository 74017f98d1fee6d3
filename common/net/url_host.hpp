#pragma once
// Whether a host names this machine: plain http, tokens and signed requests are allowed only there.
// The one rule for the whole engine and relay.

#include <boost/url/url_view.hpp>
#include <string_view>

namespace tandor::net {

// A loopback IPv4 or IPv6 literal (an IPv6 one with or without brackets), or the name
// "localhost" in any case.
bool is_loopback_host(std::string_view host);

// The URL's host, by the rule above.
bool is_loopback_host(const boost::urls::url_view& url);

}  // namespace tandor::net
