#pragma once
// The client's blocking HTTP on worker threads, over libcurl, with the rules of curl_setup.hpp
// and token_rule.hpp: a Bearer token goes only over TLS or to a loopback host; a stalled read is
// ended by a low-speed limit and the cancel flag; the answer is capped in the write callback.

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
#include "tray/src/http/curl_setup.hpp"
#include "tray/src/http/token_rule.hpp"

namespace tandor::tray {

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

std::expected<HttpResponse, HttpError> perform_http(const HttpRequest& request);

}  // namespace tandor::tray
