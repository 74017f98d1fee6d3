#pragma once
// The client's blocking HTTP on worker threads, over libcurl. One place holds the rules every
// request keeps: http and https only; a request carrying a token follows no redirect, and sends
// its Bearer token only over TLS or to a loopback host; a stalled read is ended by a low-speed
// limit and the cancel flag; the answer is capped in the write callback.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace tandor::tray {

inline constexpr std::string_view kClientUserAgent = "tandor/1.5.2";

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  std::vector<std::pair<std::string, std::string>> headers{};
  // Sent as "Authorization: Bearer {token}"; marked sensitive, never logged.
  std::optional<std::string> bearer_token{};
  std::string body{};
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds total_timeout{30};
  // A read that moves no byte for this long ends the request.
  std::chrono::seconds stall_timeout{30};
  std::size_t max_response_bytes = 1 << 20;
  // Ignored, and redirects refused, when the request carries a token.
  bool follow_redirects = false;
  const std::atomic<bool>* cancel = nullptr;
  // Streams the body here instead of collecting it; false ends the request (`stopped`).
  std::function<bool(std::string_view chunk)> on_body{};
  // Called once the status and announced length are known, before any body byte is delivered;
  // false ends the request (`stopped`).
  std::function<bool(long status, std::optional<std::uint64_t> content_length)> on_head{};
};

struct HttpResponse {
  long status = 0;
  std::string body;  // empty when streamed
  std::string content_type;
};

enum class HttpFailure { transport, timed_out, cancelled, stopped, too_large, insecure_token, bad_url };

struct HttpError {
  HttpFailure kind;
  Error error;
};

// "localhost" in any case, an IPv4 address 127.x.x.x, or ::1 (brackets already removed).
bool is_loopback_host(std::string_view host);
// True for https, or http to a loopback host.
bool may_carry_token(std::string_view url);
// The host part of an http(s) URL, without brackets; nothing when it does not parse.
std::optional<std::string> url_host(std::string_view url);

std::expected<HttpResponse, HttpError> perform_http(const HttpRequest& request);

}  // namespace tandor::tray
