#pragma once
// A small asynchronous HTTP/1.1 client for the engine's and the relay's outgoing requests.
// One request per connection unless the caller asks to reuse them; redirects only where the
// caller allows them (a request that carries a secret follows none).

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/net/name_lookup.hpp"

namespace tandor::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  Headers headers{};
  std::string body{};
};

struct HttpResponse {
  unsigned status = 0;
  std::string reason{};
  Headers headers{};
  std::string body{};

  const std::string* header(std::string_view name) const;  // case-insensitive
};

struct HttpOptions {
  int max_redirects = 0;
  std::size_t max_body_bytes = 8 * 1024 * 1024;
  // The whole exchange, redirects included, must end by then.
  std::optional<std::chrono::steady_clock::time_point> deadline{};
  // Connecting (name lookup, TCP, TLS) must also end this long after the request starts.
  std::optional<std::chrono::milliseconds> connect_timeout{};
  // Keep the connection open for a later request to the same endpoint, and send on one kept
  // before opening a new one. A request that fails on a kept connection before any byte of an
  // answer is sent again, once, on a new one, when that is safe: it never reached the wire whole,
  // or its method is idempotent.
  bool reuse_connections = false;
  // Empty: the system's resolver.
  LookupFunction lookup{};
};

// Transport failures (bad URL, lookup, connect, TLS, I/O, time limit, oversized body) are
// errors; any status the server answers with is a response. Error texts never hold the URL's
// query.
boost::asio::awaitable<Result<HttpResponse>> fetch(HttpRequest request, HttpOptions options);

// Where a redirect from `current` to `location` leads. A redirect from https to anything else is
// refused: what was sent encrypted must not follow in the clear.
Result<boost::urls::url> redirect_target(const boost::urls::url_view& current, std::string_view location);

// "HTTP status client error (404 Not Found)" for 4xx, "... server error ..." for 5xx.
Error status_error(const HttpResponse& response);

// application/x-www-form-urlencoded value encoding.
std::string form_urlencode(std::string_view value);

// Keeps A-Z, a-z, 0-9, "-", ".", "_" and "~"; every other byte becomes "%" and two upper-case hex
// digits. Safe in any part of a URL's query.
std::string percent_encode(std::string_view text);

}  // namespace tandor::net
