/*
 * Completes the switch from HTTP to WebSocket: it sends the 101 answer under a deadline, takes the
 * bare socket out of the HTTP stream and runs the relay connection on it until that ends. The
 * connection is held by value in the coroutine, so both of its permits stay taken for the whole
 * life of the WebSocket.
 */
#include "relay/src/server/websocket_upgrade.hpp"

#include <boost/asio/write.hpp>
#include <span>
#include <utility>

#include "common/async/use_tuple.hpp"
#include "common/base64.hpp"
#include "common/digest.hpp"
#include "relay/src/server/connection.hpp"
#include "relay/src/server/http_session.hpp"

namespace tandor::relay::server {
namespace {

// RFC 6455, section 4.2.2: the key followed by this text, hashed.
constexpr std::string_view kAcceptSalt = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Its own frame, so the answer's text is freed once it is out.
boost::asio::awaitable<bool> answer_opening(boost::beast::tcp_stream& stream, std::string answer, milliseconds limit) {
  stream.expires_after(limit);
  auto [error, written] = co_await boost::asio::async_write(stream, boost::asio::buffer(answer), async::kUseTuple);
  (void)written;
  // The deadline is for the answer alone.
  stream.expires_never();
  co_return !error;
}

}  // namespace

std::string websocket_accept_answer(std::string_view key) {
  // The raw 20-byte digest is encoded, not its hex form, which gives 28 characters.
  const auto digest = sha1_digest(std::string(key) + std::string(kAcceptSalt));
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Accept: " +
         encode_base64(std::span<const std::uint8_t>(digest)) + "\r\n\r\n";
}

boost::asio::awaitable<void> run_websocket(UpgradedConnection connection, std::shared_ptr<const ServerContext> context) {
  auto answering =
      answer_opening(*connection.stream, websocket_accept_answer(connection.key), context->limits.upgrade_handshake);
  // If the answer could not be written, the connection is dropped here, with its permits.
  if (!co_await std::move(answering)) co_return;
  auto socket = connection.stream->release_socket();
  // Only after the socket was taken out: resetting first would destroy it with the stream.
  connection.stream.reset();
  co_await run_relay_connection(std::move(socket), *context->poller, std::move(connection.early), connection.strand,
                                context->router.state(), context->meter, context->avatars, connection.remote);
}

}  // namespace tandor::relay::server
