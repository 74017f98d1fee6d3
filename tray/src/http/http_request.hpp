#pragma once
// What the client asks of an HTTP server, whichever transfer carries it (blocking, pooled or
// stoppable): every transfer honours every field the same way.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandor::tray {

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  std::vector<std::pair<std::string, std::string>> headers{};
  // Sent as "Authorization: Bearer {token}", only over TLS or to a loopback host; never logged.
  std::optional<std::string> bearer_token{};
  std::string body{};  // sent with any method but GET
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds total_timeout{30};
  // A read that moves no byte for this long ends the request.
  std::chrono::seconds stall_timeout{30};
  // A longer answer ends the request (`too_large`), streamed or not.
  std::size_t max_response_bytes = 1 << 20;
  // Ignored, and redirects refused, when the request carries a token.
  bool follow_redirects = false;
  // Once set, the transfer ends within about a second (`cancelled`).
  const std::atomic<bool>* cancel = nullptr;
  // Streams the body here instead of collecting it; false ends the request (`stopped`).
  std::function<bool(std::string_view chunk)> on_body{};
  // Called once the status, announced length and content type are known, before any body byte
  // is delivered; false ends the request (`stopped`).
  std::function<bool(long status, std::optional<std::uint64_t> content_length, std::string_view content_type)> on_head{};
};

}  // namespace tandor::tray
