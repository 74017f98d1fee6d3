/*
 * Serves one TCP connection: requests are read one after another, routed and answered until an
 * error, a response that ends keep-alive, or a WebSocket request. The last moves the stream into
 * upgrade_websocket, which either answers with a refusal or completes the handshake and runs the
 * relay connection to its end. Either way the HTTP loop does not resume.
 */
#include "signal/src/server/http_session.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <utility>
#include <variant>

#include "common/async/use_tuple.hpp"
#include "signal/src/server/connection.hpp"

namespace tandor::signal::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// Sends the answer; HEAD gets the same head without the body. False when the connection is done.
boost::asio::awaitable<bool> answer(beast::tcp_stream& stream, const HttpRequest& request, HttpResponse response) {
  // Set before the head is moved out below, and read back from the response at once, since its
  // header is no longer usable after the move.
  response.keep_alive(request.keep_alive());
  const bool keep_alive = response.keep_alive();
  boost::system::error_code error;
  if (request.method() == http::verb::head) {
    http::response<http::empty_body> head(std::move(response.base()));
    auto [e, n] = co_await http::async_write(stream, head, async::kUseTuple);
    (void)n;
    error = e;
  } else {
    auto [e, n] = co_await http::async_write(stream, response, async::kUseTuple);
    (void)n;
    error = e;
  }
  co_return !error && keep_alive;
}

// Refusals are plain HTTP answers, so both checks must come before the stream is moved into the
// WebSocket. The permit is a local of this coroutine and therefore lasts until
// run_relay_connection has returned.
boost::asio::awaitable<void> upgrade_websocket(beast::tcp_stream stream, HttpRequest request, ConnectionStrand strand,
                                               std::shared_ptr<const ServerContext> context) {
  if (auto refusal = check_websocket_handshake(request)) {
    (void)co_await answer(stream, request, std::move(*refusal));
    co_return;
  }
  AppState state = context->router.state();
  auto permit = try_admit_websocket();
  if (!permit) {
    (void)co_await answer(stream, request, empty_response(http::status::service_unavailable));
    co_return;
  }
  WsStream socket(std::move(stream));
  apply_websocket_settings(socket);
  auto [error] = co_await socket.async_accept(request, async::kUseTuple);
  if (error) co_return;
  co_await run_relay_connection(socket, strand, std::move(state), context->meter);
}

}  // namespace

boost::asio::awaitable<void> serve_http_connection(boost::asio::ip::tcp::socket socket, ConnectionStrand strand,
                                                   std::shared_ptr<const ServerContext> context) {
  beast::tcp_stream stream(std::move(socket));
  // Kept across requests, because a read may take in bytes of the next request. The parser is the
  // opposite: it serves one message, so each round makes a new one.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    auto [error, n] = co_await http::async_read(stream, buffer, parser, async::kUseTuple);
    (void)n;
    if (error) co_return;
    HttpRequest request = parser.release();
    RouteOutcome outcome = context->router.route(request);
    if (std::holds_alternative<WebSocketRoute>(outcome)) {
      co_await upgrade_websocket(std::move(stream), std::move(request), strand, context);
      co_return;
    }
    if (!co_await answer(stream, request, std::move(std::get<HttpResponse>(outcome)))) co_return;
  }
}

}  // namespace tandor::signal::server
