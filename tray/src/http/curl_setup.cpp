#include "tray/src/http/curl_setup.hpp"

#include <cstdlib>
#include <mutex>

namespace tandor::tray {
namespace {

void apply_redirect_rule(CURL* handle, const CurlRules& rules) {
  const bool follow = rules.follow_redirects && !rules.carries_secret;
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
}

void apply_proxy_and_trust(CURL* handle, const CurlRules& rules) {
  // An empty proxy overrides every proxy variable.
  if (rules.direct) curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca);
  }
}

}  // namespace

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void apply_curl_rules(CURL* handle, const CurlRules& rules) {
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  apply_redirect_rule(handle, rules);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, kClientUserAgent.data());  // a literal, so terminated
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // A name lookup still running when the transfer ends is left to finish on its own: waiting
  // for it would hold a stopping worker past its deadline.
  curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(rules.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(rules.total_timeout.count()));
  apply_proxy_and_trust(handle, rules);
}

}  // namespace tandor::tray
