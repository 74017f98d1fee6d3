/*
 * Gathers what the presence and friends requests need around a curl handle: library start-up, the
 * common options, the two tests a token must pass, and the wording of statuses and transfer
 * errors. One token test looks at the URL and the other at the value's bytes; neither calls the
 * other, so a caller needs both answers. Only the once flag is kept between calls.
 */
#include "tray/src/presence/http_basics.hpp"

#include <fmt/format.h>

#include <mutex>

#include "tray/src/supervisor/http/blocking_http.hpp"
#include "tray/src/supervisor/http/shared_curl_options.hpp"

namespace tandor::tray {

void init_curl_once() {
  static std::once_flag once;
  // Threads that arrive together wait here until the first has finished the set-up, so none goes
  // on with a half-initialised library.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void apply_common_options(CURL* easy, long total_seconds) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kClientUserAgent.data());  // a literal, so terminated
  // Without this libcurl may use SIGALRM to time out name lookups, which is unsafe in a process
  // with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Removing or freeing a handle whose name lookup still runs would wait for the lookup.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 10'000L);
  // 30 seconds become 30000 ms; 0 would switch the limit off, as libcurl reads it.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, total_seconds * 1000L);
  apply_shared_curl_options(easy);
}

std::optional<std::string> refuse_secret_for(std::string_view url) {
  auto host = url_host(url);
  if (!host) return "invalid URL";
  if (may_carry_token(url)) return std::nullopt;
  return fmt::format("the session token is sent only over TLS or to a loopback host, not to {}", *host);
}

bool fits_in_header(std::string_view value) {
  // Bytes are taken as unsigned so that UTF-8 passes: 0xC3 would be negative as a signed char and
  // fail the `< 0x20` test. CR and LF are refused, since they would end the header line.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

namespace {

std::string_view reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "<unknown status code>";
  }
}

}  // namespace

std::string status_text(long status) { return fmt::format("{} {}", status, reason_phrase(status)); }

std::string describe_curl_error(CURLcode code, const char* error_buffer) {
  if (error_buffer && *error_buffer) return fmt::format("{}: {}", curl_easy_strerror(code), error_buffer);
  return curl_easy_strerror(code);
}

}  // namespace tandor::tray
