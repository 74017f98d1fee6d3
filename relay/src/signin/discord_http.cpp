/*
 * Sends one HTTP/1.1 request over plain TCP or TLS and collects the answer. Header values and URL
 * are checked before any network use; then come name lookup, connect and, for https, the
 * handshake, after which both kinds of stream go through the same exchange template. A failure up
 * to and including the answer's head fails the whole Result, while a failure in the body is
 * recorded in body_read beside a usable status and headers.
 */
#include "relay/src/signin/discord_http.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "common/async/use_tuple.hpp"
#include "common/net/name_lookup.hpp"
#include "common/net/tls_client.hpp"
#include "common/net/url_host.hpp"

namespace tandor::relay::signin {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Deadline = std::chrono::steady_clock::time_point;

namespace {

struct Target {
  bool tls = true;
  std::string host{};  // without IPv6 brackets
  std::string port{};
  std::string host_header{};
  std::string path_and_query{};
};

// Accepts absolute http and https URLs only; parse_absolute_uri also refuses a fragment. Path and
// query stay percent-encoded, because they go into the request line as they are.
Result<Target> target_of(std::string_view url_text) {
  auto parsed = boost::urls::parse_absolute_uri(url_text);
  if (!parsed) return fail("builder error: invalid URL");
  const auto& url = *parsed;
  Target target;
  if (url.scheme_id() == boost::urls::scheme::http) {
    target.tls = false;
  } else if (url.scheme_id() != boost::urls::scheme::https) {
    return fail("builder error: URL scheme is not allowed");
  }
  target.host = url.encoded_host_address();
  if (target.host.empty()) return fail("builder error: URL has no host");
  target.port = url.has_port() ? std::string(url.port()) : (target.tls ? "443" : "80");
  target.host_header = url.encoded_host_and_port();
  target.path_and_query = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  if (url.has_query()) target.path_and_query += "?" + std::string(url.encoded_query());
  return target;
}

std::string read_failure(const boost::system::error_code& error) {
  if (error == beast::error::timeout) return "operation timed out";
  if (error == http::error::body_limit) return "body exceeds its size limit";
  return error.message();
}

// Works on a bare tcp_stream and on one wrapped in TLS; get_lowest_layer finds the tcp_stream that
// owns the timer in either case. The reference parameters must outlive the coroutine, which holds
// because discord_request awaits it at once.
template <class Stream>
asio::awaitable<Result<DiscordReply>> exchange(Stream& stream, const Target& target, const net::HttpRequest& request,
                                               Deadline deadline) {
  // Replaces the connect deadline. It is set once for write, head and body together, so a slow
  // head leaves less time for the body.
  beast::get_lowest_layer(stream).expires_at(deadline);
  http::request<http::string_body> head;
  head.method(http::string_to_verb(request.method));
  head.target(target.path_and_query);
  head.version(11);
  head.set(http::field::host, target.host_header);
  head.set(http::field::accept, "*/*");
  head.set(http::field::connection, "close");
  // Set after the defaults above, so a caller's header of the same name replaces them, and the
  // last of two equal names wins.
  for (const auto& [name, value] : request.headers) head.set(name, value);
  // An empty POST still goes through prepare_payload, which then states a Content-Length of 0.
  if (!request.body.empty() || request.method == "POST") {
    head.body() = request.body;
    head.prepare_payload();
  }
  auto [write_error, written] = co_await http::async_write(stream, head, async::kUseTuple);
  (void)written;
  if (write_error) co_return fail(fmt::format("error sending request: {}", read_failure(write_error)));

  // Shared by both reads below: reading the head may already pull in the first body bytes, and a
  // second buffer would lose them.
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(kDiscordBodyLimit);
  auto [head_error, head_bytes] = co_await http::async_read_header(stream, buffer, parser, async::kUseTuple);
  (void)head_bytes;
  if (head_error) co_return fail(fmt::format("error reading response: {}", read_failure(head_error)));

  DiscordReply reply;
  reply.response.status = parser.get().result_int();
  reply.response.reason = std::string(parser.get().reason());
  for (const auto& field : parser.get()) {
    reply.response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  // Returns with an empty body and body_read still at its default, so a caller must look at the
  // status before it trusts either.
  if (reply.response.status >= 400 && reply.response.status <= 599) co_return reply;

  auto [body_error, body_bytes] = co_await http::async_read(stream, buffer, parser, async::kUseTuple);
  (void)body_bytes;
  // The partial body is not handed on; status and headers still are.
  if (body_error) {
    reply.body_read = fail(fmt::format("error decoding response body: {}", read_failure(body_error)));
  } else {
    reply.response.body = std::move(parser.get().body());
  }
  co_return reply;
}

}  // namespace

bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
    // as control characters. Refusing CR and LF keeps a value from ending its header line early.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

asio::awaitable<Result<DiscordReply>> discord_request(net::HttpRequest request, DiscordTimeouts timeouts,
                                                      net::LookupFunction lookup) {
  const auto started = std::chrono::steady_clock::now();
  const Deadline deadline = started + timeouts.request;
  // The connect limit cannot outlast the whole request: with connect at 10 s and request at 5 s,
  // both deadlines fall 5 s after the start.
  const Deadline connected_by = std::min(deadline, started + timeouts.connect);

  for (const auto& [name, value] : request.headers) {
    if (!is_header_value(value)) co_return fail(fmt::format("builder error: invalid value for header {}", name));
  }
  auto target = target_of(request.url);
  if (!target) co_return fail(target.error());
  // The request carries a credential: plain http only where it cannot leave the machine.
  if (!target->tls && !net::is_loopback_host(target->host)) co_return fail("builder error: plain http to a remote host");

  auto endpoints = co_await net::look_up(target->host, target->port, connected_by, std::move(lookup));
  if (!endpoints) co_return fail(fmt::format("error trying to connect: {}", endpoints.error().message()));

  auto executor = co_await asio::this_coro::executor;
  beast::tcp_stream tcp_stream(executor);
  // The same instant already bounded the name lookup, so a slow lookup leaves less time to
  // connect.
  tcp_stream.expires_at(connected_by);
  auto [connect_error, endpoint] = co_await tcp_stream.async_connect(*endpoints, async::kUseTuple);
  (void)endpoint;
  if (connect_error) co_return fail(fmt::format("error trying to connect: {}", read_failure(connect_error)));
  if (!target->tls) co_return co_await exchange(tcp_stream, *target, request, deadline);

  beast::ssl_stream<beast::tcp_stream> tls_stream(std::move(tcp_stream), net::tls_client_context());
  // The server name travels in the client's first handshake message, so it has to be set before
  // async_handshake.
  if (auto named = net::set_server_name(tls_stream.native_handle(), target->host); !named) {
    co_return fail(Error("error trying to connect").caused_by(named.error()));
  }
  auto [handshake_error] = co_await tls_stream.async_handshake(asio::ssl::stream_base::client, async::kUseTuple);
  if (handshake_error) co_return fail(fmt::format("error trying to connect: {}", read_failure(handshake_error)));
  co_return co_await exchange(tls_stream, *target, request, deadline);
}

}  // namespace tandor::relay::signin
