#pragma once
// What every libcurl request of the client shares: the one-time library set-up, the user agent,
// the token rules (only over TLS or to a loopback host, only when it can stand in a header), and
// the words of an HTTP status.

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace tandor::tray {

inline constexpr const char* kUserAgent = "tandor/1.5.2";

// An easy handle and its header list, released together.
struct EasyRequest {
  EasyRequest() = default;
  EasyRequest(const EasyRequest&) = delete;
  EasyRequest& operator=(const EasyRequest&) = delete;
  ~EasyRequest() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
};

// curl_global_init once per process, before the first handle.
void init_curl_once();

// Settings of every client request: http and https only, user agent, no signals, no redirects,
// 10 s to connect and `total_seconds` for the whole request.
void apply_common_options(CURL* easy, long total_seconds);

// The URL's scheme and host, as libcurl reads them; nothing when it does not parse.
struct UrlParts {
  std::string scheme;
  std::string host;
};
std::optional<UrlParts> url_parts(std::string_view url);

// 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(std::string_view host);

// Why `url` may not carry a secret: nothing for https, or http to a loopback host.
std::optional<std::string> refuse_secret_for(std::string_view url);

// Control characters other than tab, and DEL, cannot stand in a header.
bool fits_in_header(std::string_view value);

// "409 Conflict"; "<unknown status code>" in place of the phrase for a code without one.
std::string status_text(long status);

// libcurl's own one-line description of a failed transfer, from its error buffer when filled.
std::string describe_curl_error(CURLcode code, const char* error_buffer);

}  // namespace tandor::tray
