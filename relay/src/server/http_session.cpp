#include "relay/src/server/http_session.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <expected>
#include <optional>
#include <utility>
#include <variant>

#include "common/async/use_tuple.hpp"
#include "relay/src/server/connection.hpp"

namespace tandor::signal::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// Sends the answer; HEAD gets the same head without the body. False when the connection is done.
boost::asio::awaitable<bool> answer(beast::tcp_stream& stream, const HttpRequest& request, HttpResponse response) {
  if (response.keep_alive()) response.keep_alive(request.keep_alive());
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

boost::asio::awaitable<void> upgrade_websocket(beast::tcp_stream stream, HttpRequest request, ConnectionStrand strand,
                                               std::shared_ptr<const ServerContext> context,
                                               boost::asio::ip::address remote) {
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
  co_await run_relay_connection(socket, strand, std::move(state), context->meter, context->avatars, remote);
}

// Reads the rest of the request the parser has begun, when a handler asks for it.
class ConnectionBody final : public RequestBody {
 public:
  ConnectionBody(beast::tcp_stream& stream, beast::flat_buffer& buffer, http::request_parser<http::string_body>& parser)
      : stream_(stream), buffer_(buffer), parser_(parser) {}

  boost::asio::awaitable<std::expected<std::string, BodyFailure>> read(
      std::size_t limit, std::optional<async::Duration> time_limit) override {
    if (std::exchange(used_, true)) co_return std::unexpected(BodyFailure::Broken);
    if (auto declared = parser_.content_length(); declared && *declared > limit) {
      co_return std::unexpected(BodyFailure::TooLarge);
    }
    parser_.body_limit(limit);
    if (time_limit) stream_.expires_after(*time_limit);
    auto [error, n] = co_await http::async_read(stream_, buffer_, parser_, async::kUseTuple);
    (void)n;
    stream_.expires_never();
    if (error == http::error::body_limit) co_return std::unexpected(BodyFailure::TooLarge);
    if (error == beast::error::timeout) co_return std::unexpected(BodyFailure::TimedOut);
    if (error) co_return std::unexpected(BodyFailure::Broken);
    co_return std::move(parser_.get().body());
  }

 private:
  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  http::request_parser<http::string_body>& parser_;
  bool used_ = false;
};

}  // namespace

boost::asio::awaitable<void> serve_http_connection(boost::asio::ip::tcp::socket socket, ConnectionStrand strand,
                                                   std::shared_ptr<const ServerContext> context) {
  boost::system::error_code no_address;
  const boost::asio::ip::address remote = socket.remote_endpoint(no_address).address();
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(boost::none);  // each handler sets its own when it reads the body
    auto [error, n] = co_await http::async_read_header(stream, buffer, parser, async::kUseTuple);
    (void)n;
    if (error) co_return;
    const HttpRequest& head = parser.get();
    RouteOutcome outcome = context->router.route(head);
    if (std::holds_alternative<WebSocketRoute>(outcome)) {
      co_await upgrade_websocket(std::move(stream), parser.release(), strand, context, remote);
      co_return;
    }
    HttpResponse response;
    if (auto* route = std::get_if<AsyncRoute>(&outcome)) {
      ConnectionBody body(stream, buffer, parser);
      response = co_await (*route->handler)(head, body, context->router.state());
    } else {
      response = std::move(std::get<HttpResponse>(outcome));
    }
    // A body left unread would be taken for the next request.
    if (!parser.is_done()) response.keep_alive(false);
    if (!co_await answer(stream, head, std::move(response))) co_return;
  }
}

}  // namespace tandor::signal::server
