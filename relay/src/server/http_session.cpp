#include "relay/src/server/http_session.hpp"

#include <sys/socket.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <expected>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "common/async/spawn_on_strand.hpp"
#include "common/async/use_tuple.hpp"
#include "relay/src/server/websocket_admission.hpp"
#include "relay/src/server/websocket_upgrade.hpp"

namespace tandor::relay::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::asio::awaitable;
using RequestParser = http::request_parser<http::string_body>;

constexpr std::size_t kReadChunk = 4096;

// Waits for the first byte of the next request, unless one is buffered already. False when none
// came within the idle limit or the connection ended.
awaitable<bool> await_request_start(beast::tcp_stream& stream, beast::flat_buffer& buffer, milliseconds idle) {
  if (buffer.size() > 0) co_return true;
  stream.expires_after(idle);
  auto [error, n] = co_await stream.async_read_some(buffer.prepare(kReadChunk), async::kUseTuple);
  buffer.commit(n);
  stream.expires_never();
  co_return !error;
}

awaitable<bool> read_head(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                          milliseconds limit) {
  stream.expires_after(limit);
  auto [error, n] = co_await http::async_read_header(stream, buffer, parser, async::kUseTuple);
  (void)n;
  stream.expires_never();
  co_return !error;
}

// Sends the answer; HEAD gets the same head without the body. False when the connection is done.
awaitable<bool> answer(beast::tcp_stream& stream, const HttpRequest& request, HttpResponse response,
                       milliseconds limit) {
  if (response.keep_alive()) response.keep_alive(request.keep_alive());
  const bool keep_alive = response.keep_alive();
  boost::system::error_code error;
  stream.expires_after(limit);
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
  stream.expires_never();
  co_return !error && keep_alive;
}

// After an answer that left the body unread. Closing at once would make the kernel reset the
// connection over the unread bytes, and the client could lose the answer with it: so the send side
// is shut, and what the client still sends is read and dropped, for a while and up to a size.
awaitable<void> drain_unread_body(beast::tcp_stream& stream, const RelayLimits& limits) {
  boost::system::error_code ignored;
  stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  stream.expires_after(limits.unread_body_drain);
  std::vector<char> sink(kReadChunk);
  for (std::size_t drained = 0; drained < limits.unread_body_drain_bytes;) {
    auto [error, n] = co_await stream.async_read_some(boost::asio::buffer(sink), async::kUseTuple);
    if (error) break;
    drained += n;
  }
  stream.expires_never();
}

// Reads the rest of the request the parser has begun, when a handler asks for it.
class ConnectionBody final : public RequestBody {
 public:
  ConnectionBody(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                 boost::asio::ip::address client)
      : stream_(stream), buffer_(buffer), parser_(parser), client_(client) {}

  awaitable<std::expected<std::string, BodyFailure>> read(std::size_t limit,
                                                         std::optional<async::Duration> time_limit) override {
    if (std::exchange(used_, true)) co_return std::unexpected(BodyFailure::Broken);
    if (auto declared = parser_.content_length(); declared && *declared > limit) {
      co_return std::unexpected(BodyFailure::TooLarge);
    }
    parser_.body_limit(limit);
    boost::system::error_code error;
    if (time_limit) {
      // A timer of its own, not the stream's deadline: that one would close the socket, and the
      // answer saying the body came too slowly could not be sent.
      auto racing = async::first_of(read_rest(), async::sleep_for(*time_limit));
      auto raced = co_await std::move(racing);
      const bool read_in_time = raced.first && !*raced.first;
      if (!read_in_time && raced.second) co_return std::unexpected(BodyFailure::TimedOut);
      error = raced.first ? *raced.first : boost::asio::error::operation_aborted;
    } else {
      auto reading = read_rest();
      error = co_await std::move(reading);
    }
    if (error == http::error::body_limit) co_return std::unexpected(BodyFailure::TooLarge);
    if (error) co_return std::unexpected(BodyFailure::Broken);
    co_return std::move(parser_.get().body());
  }

  boost::asio::ip::address client_address() const override { return client_; }

  bool client_left() override {
    char byte = 0;
    const ssize_t n = ::recv(stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }

 private:
  awaitable<boost::system::error_code> read_rest() {
    auto [error, n] = co_await http::async_read(stream_, buffer_, parser_, async::kUseTuple);
    (void)n;
    co_return error;
  }

  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  RequestParser& parser_;
  boost::asio::ip::address client_;
  bool used_ = false;
};

struct UpgradeRequest {
  beast::tcp_stream& stream;
  beast::flat_buffer& buffer;
  HttpRequest request;
};

// Checks and admits "/ws", then hands the connection to a WebSocket task. The caller's frame, with
// the parser and the buffer, ends right after.
awaitable<void> hand_over_websocket(UpgradeRequest upgrade, AcceptedConnection& connection,
                                    const std::shared_ptr<const ServerContext>& context,
                                    boost::asio::ip::address remote) {
  const milliseconds write_limit = context->limits.answer_write;
  if (auto refusal = check_websocket_handshake(upgrade.request)) {
    (void)co_await answer(upgrade.stream, upgrade.request, std::move(*refusal), write_limit);
    co_return;
  }
  auto admission = try_admit_websocket();
  if (!admission) {
    (void)co_await answer(upgrade.stream, upgrade.request, empty_response(http::status::service_unavailable),
                          write_limit);
    co_return;
  }
  const auto after = upgrade.buffer.data();
  if (after.size() > kEarlyBytesLimit) co_return;
  const auto key = upgrade.request[http::field::sec_websocket_key];
  UpgradedConnection upgraded{.stream = std::optional<beast::tcp_stream>(std::move(upgrade.stream)),
                              .strand = connection.strand,
                              .admission = std::move(*admission),
                              .place = std::move(connection.place),
                              .remote = remote,
                              .key = std::string(key.data(), key.size()),
                              .early = std::string(static_cast<const char*>(after.data()), after.size())};
  auto body = run_websocket(std::move(upgraded), context);
  async::spawn_on_strand(connection.strand, std::move(body));
}

}  // namespace

awaitable<void> serve_http_connection(AcceptedConnection connection, std::shared_ptr<const ServerContext> context) {
  const RelayLimits& limits = context->limits;
  boost::system::error_code no_address;
  const boost::asio::ip::address peer = connection.socket.remote_endpoint(no_address).address();
  beast::tcp_stream stream(std::move(connection.socket));
  beast::flat_buffer buffer;
  for (;;) {
    if (!co_await await_request_start(stream, buffer, limits.idle_keep_alive)) co_return;
    RequestParser parser;
    parser.body_limit(boost::none);  // each handler sets its own when it reads the body
    if (!co_await read_head(stream, buffer, parser, limits.request_head)) co_return;
    const HttpRequest& head = parser.get();
    // Per request: one proxy connection may carry the requests of many clients.
    const boost::asio::ip::address remote = context->trusted_proxies.client_of(peer, head);
    RouteOutcome outcome = context->router.route(head);
    if (std::holds_alternative<WebSocketRoute>(outcome)) {
      UpgradeRequest upgrade{.stream = stream, .buffer = buffer, .request = parser.release()};
      co_await hand_over_websocket(std::move(upgrade), connection, context, remote);
      co_return;
    }
    HttpResponse response;
    if (auto* route = std::get_if<AsyncRoute>(&outcome)) {
      ConnectionBody body(stream, buffer, parser, remote);
      response = co_await (*route->handler)(head, body, context->router.state());
    } else {
      response = std::move(std::get<HttpResponse>(outcome));
    }
    // A body left unread would be taken for the next request.
    const bool body_unread = !parser.is_done();
    if (body_unread) response.keep_alive(false);
    const bool go_on = co_await answer(stream, head, std::move(response), limits.answer_write);
    if (body_unread) co_await drain_unread_body(stream, limits);
    if (!go_on) co_return;
  }
}

}  // namespace tandor::relay::server
