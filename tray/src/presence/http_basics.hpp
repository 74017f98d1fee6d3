#pragma once
// What the presence and friends requests add to the client's HTTP rules (tray/src/supervisor/http):
// the one-time library set-up, common options, the token rules (only over TLS or to a loopback
// host, only when it can stand in a header), and the words of an HTTP status.

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace tandor::tray {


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
// 10 s to connect and `total_seconds` for the whole request, and the shared ones
// (supervisor/http/shared_curl_options.hpp).
void apply_common_options(CURL* easy, long total_seconds);

// Why `url` may not carry a secret: nothing for https, or http to a loopback host.
std::optional<std::string> refuse_secret_for(std::string_view url);

// Control characters other than tab, and DEL, cannot stand in a header.
bool fits_in_header(std::string_view value);

// "409 Conflict"; "<unknown status code>" in place of the phrase for a code without one.
std::string status_text(long status);

// libcurl's own one-line description of a failed transfer, from its error buffer when filled.
std::string describe_curl_error(CURLcode code, const char* error_buffer);

}  // namespace tandor::tray
