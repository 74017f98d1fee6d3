#include "common/net/http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url.hpp>
#include <fmt/format.h>
#include <strings.h>

#include "common/async/use_tuple.hpp"
#include "common/net/tls_client.hpp"

namespace tandor::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

using async::kUseTuple;

constexpr auto kNoDeadline = std::chrono::hours(24 * 365);

struct Target {
  bool tls = false;
  std::string host;
  std::string port;
  std::string path_and_query;
};

Result<Target> target_of(const boost::urls::url_view& url) {
  Target t;
  if (url.scheme_id() == boost::urls::scheme::https) {
    t.tls = true;
  } else if (url.scheme_id() != boost::urls::scheme::http) {
    return fail("builder error: URL scheme is not allowed");
  }
  t.host = url.encoded_host_address();  // brackets stripped from IPv6 literals
  if (t.host.empty()) return fail("builder error: URL has no host");
  t.port = url.has_port() ? std::string(url.port()) : (t.tls ? "443" : "80");
  t.path_and_query = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  if (url.has_query()) t.path_and_query += "?" + std::string(url.encoded_query());
  return t;
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

template <class Stream>
asio::awaitable<Result<HttpResponse>> exchange(Stream& stream, const Target& target, const HttpRequest& request,
                                               const HttpOptions& options) {
  http::request<http::string_body> req;
  req.method(http::string_to_verb(request.method));
  req.target(target.path_and_query);
  req.version(11);
  bool default_port = target.port == (target.tls ? "443" : "80");
  bool ipv6 = target.host.find(':') != std::string::npos;
  std::string host_header = ipv6 ? "[" + target.host + "]" : target.host;
  req.set(http::field::host, default_port ? host_header : host_header + ":" + target.port);
  req.set(http::field::accept, "*/*");
  for (const auto& [name, value] : request.headers) req.set(name, value);
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    req.body() = request.body;
    req.prepare_payload();
  }
  auto [write_error, written] = co_await http::async_write(stream, req, kUseTuple);
  if (write_error) co_return fail(fmt::format("error sending request: {}", write_error.message()));

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(options.max_body_bytes);
  parser.header_limit(64 * 1024);
  auto [read_error, read] = co_await http::async_read(stream, buffer, parser, kUseTuple);
  if (read_error == http::error::body_limit) co_return fail("error decoding response body: body exceeds its size limit");
  if (read_error) co_return fail(fmt::format("error reading response: {}", read_error.message()));

  auto& res = parser.get();
  HttpResponse out;
  out.status = res.result_int();
  out.reason = std::string(res.reason());
  for (const auto& field : res) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  out.body = std::move(res.body());
  co_return out;
}

asio::awaitable<Result<HttpResponse>> fetch_once(const Target& target, const HttpRequest& request,
                                                 const HttpOptions& options) {
  auto executor = co_await asio::this_coro::executor;
  auto deadline = options.deadline.value_or(std::chrono::steady_clock::now() + kNoDeadline);

  tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] =
      co_await resolver.async_resolve(target.host, target.port, kUseTuple);
  if (resolve_error) co_return fail(fmt::format("error trying to connect: dns error: {}", resolve_error.message()));

  beast::tcp_stream tcp_stream(executor);
  tcp_stream.expires_at(deadline);
  auto [connect_error, endpoint] = co_await tcp_stream.async_connect(endpoints, kUseTuple);
  if (connect_error) co_return fail(fmt::format("error trying to connect: {}", connect_error.message()));

  if (!target.tls) {
    auto result = co_await exchange(tcp_stream, target, request, options);
    beast::error_code ignored;
    tcp_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return result;
  }

  beast::ssl_stream<beast::tcp_stream> tls_stream(std::move(tcp_stream), tls_client_context());
  if (auto named = set_server_name(tls_stream.native_handle(), target.host); !named) {
    co_return fail(fmt::format("error trying to connect: {}", named.error().message()));
  }
  auto [handshake_error] =
      co_await tls_stream.async_handshake(asio::ssl::stream_base::client, kUseTuple);
  if (handshake_error) co_return fail(fmt::format("error trying to connect: {}", handshake_error.message()));
  co_return co_await exchange(tls_stream, target, request, options);
}

}  // namespace

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return &value;
  }
  return nullptr;
}

asio::awaitable<Result<HttpResponse>> fetch(HttpRequest request, HttpOptions options) {
  auto parsed = boost::urls::parse_absolute_uri(request.url);
  if (!parsed) co_return fail(fmt::format("builder error: {}", parsed.error().message()));
  boost::urls::url current = *parsed;

  for (int redirects = 0;; ++redirects) {
    auto target = target_of(current);
    if (!target) co_return fail(target.error());
    auto response = co_await fetch_once(*target, request, options);
    if (!response) {
      if (options.deadline && std::chrono::steady_clock::now() >= *options.deadline) {
        co_return fail("operation timed out");
      }
      co_return response;
    }
    const std::string* location = response->header("Location");
    if (!is_redirect(response->status) || location == nullptr || redirects >= options.max_redirects) {
      co_return response;
    }
    auto reference = boost::urls::parse_uri_reference(*location);
    if (!reference) co_return fail("error following redirect: invalid Location");
    boost::urls::url next;
    if (auto resolved = boost::urls::resolve(current, *reference, next); !resolved) {
      co_return fail("error following redirect: invalid Location");
    }
    current = std::move(next);
    if (response->status == 303) {
      request.method = "GET";
      request.body.clear();
    }
  }
}

Error status_error(const HttpResponse& response) {
  const char* kind = response.status >= 500 ? "server" : "client";
  return Error(fmt::format("HTTP status {} error ({} {})", kind, response.status, response.reason));
}

std::string form_urlencode(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace tandor::net
