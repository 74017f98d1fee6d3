#pragma once
// The libcurl set-up every request of the client gets, whichever transfer drives the handle
// (blocking, pooled, stoppable; easy_request.hpp applies it): the one-time library start,
// protocols, the redirect rule, the user agent, time limits, and the proxy and trust rules.
//
// Redirects go to http or https, and only when the request asks for them and carries no secret:
// a token or signed header must never travel to a host the caller did not name.
//
// Behind an HTTPS proxy (https_proxy, which libcurl honours) a request first gets the proxy's
// answer to CONNECT: a status line of its own and a blank line, seen while the response code is
// still 0. Handed to our callbacks, that head passes for the response's, and a proxy's error page
// for its body. libcurl keeps it to itself when asked. Trust is the system store, or the file
// SSL_CERT_FILE names (tests point it at their own CA).
//
// libcurl takes the proxy variables for every host no_proxy leaves out, loopback too; a direct
// request (token_rule.hpp's goes_direct) gets no proxy at all, redirects included.

#include <curl/curl.h>

#include <chrono>
#include <string_view>

namespace tandor::tray {

inline constexpr std::string_view kClientUserAgent = "tandor/1.5.2";

struct CurlRules {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  bool follow_redirects = false;
  bool carries_secret = false;  // wins over follow_redirects
  bool direct = false;          // no proxy, whatever the environment says
};

// curl_global_init once per process, before the first handle.
void init_curl_once();

void apply_curl_rules(CURL* handle, const CurlRules& rules);

}  // namespace tandor::tray
