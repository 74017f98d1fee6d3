/*
 * Performs HTTP/1.1 requests as coroutines, one hop at a time. The fetch loop turns the current
 * URL into a target, runs one request and answer against it, and either returns the response or
 * moves to the redirect's URL and goes round again. Each hop first tries a kept connection, if
 * reuse is on, and otherwise looks up, connects and, for https, does the TLS handshake. An
 * exchange reports how far it got beside its result, and that decides whether the connection is
 * kept and whether the request may be sent again.
 */
#include "common/net/http_client.hpp"

#include <algorithm>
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
#include "common/net/connection_pool.hpp"
#include "common/net/tls_client.hpp"

namespace tandor::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

using async::kUseTuple;
using Deadline = std::chrono::steady_clock::time_point;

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

bool is_idempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS";
}

// Gives an expired connect or handshake the same words that fetch uses once the overall deadline
// has passed.
std::string transport_failure(const boost::system::error_code& error) {
  if (error == beast::error::timeout) return "operation timed out";
  return error.message();
}

// One request and its answer on an open connection.
struct Exchange {
  // Starts as a failure, so an exchange that ends early cannot pass for an answer.
  Result<HttpResponse> response = fail("no exchange");
  bool reusable = false;   // ended cleanly and the server keeps the connection open
  bool no_answer = false;  // failed before any byte of an answer arrived
  // Set together with no_answer; it lets even a POST be sent again, since the server cannot have
  // received the whole request.
  bool unsent = false;     // failed while sending
};

http::request<http::string_body> request_message(const Target& target, const HttpRequest& request) {
  http::request<http::string_body> req;
  req.method(http::string_to_verb(request.method));
  req.target(target.path_and_query);
  req.version(11);
  bool default_port = target.port == (target.tls ? "443" : "80");
  bool ipv6 = target.host.find(':') != std::string::npos;
  // The brackets that target_of took off an IPv6 host must return, or its colons would run into
  // the port: "::1" on 8080 becomes "[::1]:8080". A default port is left out.
  std::string host_header = ipv6 ? "[" + target.host + "]" : target.host;
  req.set(http::field::host, default_port ? host_header : host_header + ":" + target.port);
  req.set(http::field::accept, "*/*");
  // Comes after Host and Accept, so a caller's header replaces the default. As set() replaces, a
  // name given twice keeps its last value.
  for (const auto& [name, value] : request.headers) req.set(name, value);
  // An empty POST or PUT still gets "Content-Length: 0". The length is computed after the caller's
  // headers are in, so it matches the body actually sent.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    req.body() = request.body;
    req.prepare_payload();
  }
  return req;
}

// Stream is the plain TCP stream or the TLS stream around it. Time limits are not set here: the
// caller must have put the expiry on the TCP layer first.
template <class Stream>
asio::awaitable<Exchange> exchange(Stream& stream, const Target& target, const HttpRequest& request,
                                   const HttpOptions& options) {
  Exchange out;
  // Must live until the write completes, as the write reads from it across the suspension.
  auto req = request_message(target, request);
  auto [write_error, written] = co_await http::async_write(stream, req, kUseTuple);
  (void)written;
  if (write_error) {
    out.response = fail(fmt::format("error sending request: {}", write_error.message()));
    out.no_answer = out.unsent = true;
    co_return out;
  }

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(options.max_body_bytes);
  parser.header_limit(64 * 1024);
  auto [read_error, read] = co_await http::async_read(stream, buffer, parser, kUseTuple);
  (void)read;
  // Checked before the general case to get its own message. An answer had begun, so no_answer
  // stays false and the request is not repeated.
  if (read_error == http::error::body_limit) {
    out.response = fail("error decoding response body: body exceeds its size limit");
    co_return out;
  }
  if (read_error) {
    out.response = fail(fmt::format("error reading response: {}", read_error.message()));
    // Both must be empty: bytes may have arrived in the buffer without the parser having consumed
    // them.
    out.no_answer = !parser.got_some() && buffer.size() == 0;
    co_return out;
  }

  auto& res = parser.get();
  HttpResponse answer;
  answer.status = res.result_int();
  answer.reason = std::string(res.reason());
  for (const auto& field : res) answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  answer.body = std::move(res.body());
  // Bytes past the answer belong to nothing we asked for.
  out.reusable = res.keep_alive() && buffer.size() == 0;
  out.response = std::move(answer);
  co_return out;
}

asio::awaitable<Exchange> exchange_on(Connection& connection, const Target& target, const HttpRequest& request,
                                      const HttpOptions& options, Deadline deadline) {
  // Replaces whatever expiry the connection carries: the connect limit on a new one, or none on
  // one from the pool.
  connection.tcp().expires_at(deadline);
  if (connection.tls) co_return co_await exchange(*connection.tls, target, request, options);
  co_return co_await exchange(*connection.plain, target, request, options);
}

asio::awaitable<Result<std::unique_ptr<Connection>>> open_connection(const Target& target, const HttpOptions& options,
                                                                     Deadline connect_by) {
  auto executor = co_await asio::this_coro::executor;
  auto endpoints = co_await look_up(target.host, target.port, connect_by, options.lookup);
  if (!endpoints) co_return fail(fmt::format("error trying to connect: {}", endpoints.error().message()));

  beast::tcp_stream tcp_stream(executor);
  // This expiry stays on the stream when it moves into the TLS layer, so it bounds the handshake
  // as well as the connect.
  tcp_stream.expires_at(connect_by);
  auto [connect_error, endpoint] = co_await tcp_stream.async_connect(*endpoints, kUseTuple);
  (void)endpoint;
  if (connect_error) co_return fail(fmt::format("error trying to connect: {}", transport_failure(connect_error)));
  auto connection = std::make_unique<Connection>(std::move(tcp_stream));
  if (!target.tls) co_return connection;

  connection->tls.emplace(std::move(*connection->plain), tls_client_context());
  // Must follow the move above. From here tcp() goes through tls, and the emptied stream cannot be
  // used by mistake.
  connection->plain.reset();
  // Has to happen before the handshake, whose first message carries the server name.
  if (auto named = set_server_name(connection->tls->native_handle(), target.host); !named) {
    co_return fail(fmt::format("error trying to connect: {}", named.error().message()));
  }
  auto [handshake_error] = co_await connection->tls->async_handshake(asio::ssl::stream_base::client, kUseTuple);
  if (handshake_error) co_return fail(fmt::format("error trying to connect: {}", transport_failure(handshake_error)));
  co_return connection;
}

// A TLS connection is left to its destructor. The error is ignored because the server may have
// closed first.
void close_plain(Connection& connection) {
  if (connection.tls) return;
  beast::error_code ignored;
  connection.plain->socket().shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<Result<HttpResponse>> fetch_once(const Target& target, const HttpRequest& request,
                                                 const HttpOptions& options) {
  auto executor = co_await asio::this_coro::executor;
  const auto started = std::chrono::steady_clock::now();
  const Deadline deadline = options.deadline.value_or(started + kNoDeadline);
  // The earlier limit wins: with 10 s left overall and a connect timeout of 3 s, connecting must
  // end within 3 s. It counts from the start of this hop, so a second try after a failed kept
  // connection gets no fresh allowance.
  const Deadline connect_by =
      options.connect_timeout ? std::min(deadline, Deadline(started + *options.connect_timeout)) : deadline;
  const EndpointKey key{.tls = target.tls, .host = target.host, .port = target.port};
  // The pool belongs to the executor's context and is created on first use. A null pointer turns
  // reuse off throughout this function.
  IdleConnections* idle =
      options.reuse_connections ? &asio::use_service<IdleConnections>(asio::query(executor, asio::execution::context))
                                : nullptr;

  if (idle != nullptr) {
    if (auto kept = idle->take(key)) {
      Exchange sent = co_await exchange_on(*kept, target, request, options, deadline);
      if (sent.reusable) idle->give_back(key, std::move(kept));
      // A POST that was sent whole but got no answer is not repeated, since the server may have
      // acted on it; a GET in the same position is. Only one kept connection is tried before a new
      // one is opened.
      const bool retry = !sent.response && sent.no_answer && (sent.unsent || is_idempotent(request.method));
      if (!retry) co_return std::move(sent.response);
      // The server most likely closed it while it sat idle: once more, on a new connection.
    }
  }

  auto opened = co_await open_connection(target, options, connect_by);
  if (!opened) co_return fail(std::move(opened.error()));
  std::unique_ptr<Connection> connection = std::move(*opened);
  Exchange sent = co_await exchange_on(*connection, target, request, options, deadline);
  if (idle != nullptr && sent.reusable) {
    idle->give_back(key, std::move(connection));
  } else {
    close_plain(*connection);
  }
  co_return std::move(sent.response);
}

}  // namespace

// Returns the first match. The lengths are compared first because strncasecmp looks at no more
// than name.size() bytes. The pointer is valid only while this response and its headers stay
// unchanged.
const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return &value;
  }
  return nullptr;
}

// Both parameters are taken by value so that they live in the coroutine frame, where each hop
// refers to them.
asio::awaitable<Result<HttpResponse>> fetch(HttpRequest request, HttpOptions options) {
  auto parsed = boost::urls::parse_absolute_uri(request.url);
  if (!parsed) co_return fail(fmt::format("builder error: {}", parsed.error().message()));
  boost::urls::url current = *parsed;

  for (int redirects = 0;; ++redirects) {
    auto target = target_of(current);
    if (!target) co_return fail(target.error());
    auto response = co_await fetch_once(*target, request, options);
    if (!response) {
      // Once the deadline has passed, any failure is reported as a timeout, whichever step it came
      // from.
      if (options.deadline && std::chrono::steady_clock::now() >= *options.deadline) {
        co_return fail("operation timed out");
      }
      co_return response;
    }
    const std::string* location = response->header("Location");
    // With max_redirects at 2, two redirects are followed and a third is returned as the response;
    // at 0 the first one is. A redirect without Location is also an ordinary response.
    if (!is_redirect(response->status) || location == nullptr || redirects >= options.max_redirects) {
      co_return response;
    }
    auto next = redirect_target(current, *location);
    if (!next) co_return fail(next.error());
    current = std::move(*next);
    // Other redirect statuses repeat the method and body unchanged.
    if (response->status == 303) {
      request.method = "GET";
      request.body.clear();
    }
  }
}

Result<boost::urls::url> redirect_target(const boost::urls::url_view& current, std::string_view location) {
  auto reference = boost::urls::parse_uri_reference(location);
  if (!reference) return fail("error following redirect: invalid Location");
  boost::urls::url next;
  if (auto resolved = boost::urls::resolve(current, *reference, next); !resolved) {
    return fail("error following redirect: invalid Location");
  }
  if (current.scheme_id() == boost::urls::scheme::https && next.scheme_id() != boost::urls::scheme::https) {
    return fail("error following redirect: refused to leave https");
  }
  return next;
}

Error status_error(const HttpResponse& response) {
  // Everything below 500 reads as a client error, so callers should pass only 4xx and 5xx
  // responses.
  const char* kind = response.status >= 500 ? "server" : "client";
  return Error(fmt::format("HTTP status {} error ({} {})", kind, response.status, response.reason));
}

// "a b~*" becomes "a+b%7E*". A literal "+" turns into "%2B", so it cannot be read back as a space.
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

// Here "a b~*" becomes "a%20b~%2A". Text that is already encoded is encoded again: "%20" becomes
// "%2520".
std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, so bytes from 0x80 up format as two digits, such as "%C3".
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace tandor::net
