#include "relay/src/server/websocket_upgrade.hpp"

#include <utility>

#include "common/async/use_tuple.hpp"
#include "relay/src/server/connection.hpp"
#include "relay/src/server/http_session.hpp"

namespace tandor::signal::server {
namespace {

namespace http = boost::beast::http;

// Its own frame, so the opening's text is freed once the answer is out.
boost::asio::awaitable<bool> accept_opening(WsStream& socket, std::string opening, milliseconds limit) {
  socket.next_layer().expires_after(limit);
  auto [error] = co_await socket.async_accept(boost::asio::buffer(opening), async::kUseTuple);
  socket.next_layer().expires_never();
  co_return !error;
}

}  // namespace

std::optional<std::string> websocket_opening(const HttpRequest& request, std::string_view after) {
  auto key = request.find(http::field::sec_websocket_key);
  if (key == request.end()) return std::nullopt;
  std::string opening =
      "GET / HTTP/1.1\r\nHost:\r\nConnection: upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: ";
  opening.append(key->value().data(), key->value().size());
  opening += "\r\n\r\n";
  opening.append(after);
  if (opening.size() > kWebSocketReadBuffer) return std::nullopt;
  return opening;
}

boost::asio::awaitable<void> run_websocket(UpgradedConnection connection, std::string opening,
                                           std::shared_ptr<const ServerContext> context) {
  WsStream socket(std::move(connection.stream));
  apply_websocket_settings(socket);
  auto accepting = accept_opening(socket, std::move(opening), context->limits.upgrade_handshake);
  if (!co_await std::move(accepting)) co_return;
  co_await run_relay_connection(socket, connection.strand, context->router.state(), context->meter, context->avatars,
                                connection.remote);
}

}  // namespace tandor::signal::server
