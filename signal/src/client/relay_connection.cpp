/*
 * Opens a WebSocket session over plain TCP or TLS and hands it out as a RelayConnection.
 * open_relay_connection() connects, runs the TLS handshake for wss, then upgrades; a step starts
 * only when the one before it succeeded, and failures come back as text. BeastConnection then
 * serves reads, writes, pings and closing, dispatching to the connection's strand before it
 * touches the stream. FrameLimitedStream lies between the WebSocket layer and the socket or TLS
 * stream.
 */
#include "signal/src/client/relay_connection.hpp"

#include <optional>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "signal/src/client/frame_limit.hpp"
#include "common/async/task.hpp"
#include "common/async/use_tuple.hpp"
#include "common/net/tls_client.hpp"
#include "common/media_type.hpp"
#include "common/unicode.hpp"

namespace tandor::signal::client {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

using async::kUseTuple;

// How long the relay's answer to our close frame is waited for.
constexpr auto kCloseAnswerWait = std::chrono::milliseconds(100);


// A reason longer than this is a page, not a reason.
constexpr std::size_t kServerReasonBytes = 120;

std::string io_error(const boost::system::error_code& ec) { return "IO error: " + ec.message(); }

// The server's own words on why it did not upgrade, when its body is a short plain text: on one
// line, white space collapsed.
std::optional<std::string> server_reason(const websocket::response_type& response) {
  if (media_type(response[http::field::content_type]) != "text/plain") return std::nullopt;
  const std::string& body = response.body();
  if (!unicode::is_valid_utf8(body)) return std::nullopt;
  std::string line;
  for (char c : unicode::trim_white_space(body)) {
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    // Only the first blank of a run is kept, so a line break followed by two spaces becomes one
    // space.
    if (blank && line.ends_with(' ')) continue;
    line += blank ? ' ' : c;
  }
  // The size is taken after collapsing, in bytes: 120 still passes, 121 does not.
  if (line.empty() || line.size() > kServerReasonBytes) return std::nullopt;
  return unicode::replace_control_characters(line);
}

// Joins status code, reason phrase and, if usable, the body, for example 404 Not Found (no such
// room). Beast's standard phrase stands in for an empty one, and control characters are replaced
// because the server chooses this text.
std::string declined_upgrade(const websocket::response_type& response) {
  std::string answer = std::to_string(response.result_int());
  std::string reason(response.reason());
  if (reason.empty()) reason = std::string(http::obsolete_reason(response.result()));
  answer += " " + unicode::replace_control_characters(reason);
  if (auto why = server_reason(response)) answer += " (" + *why + ")";
  return std::string(kAnsweredPrefix) + answer + std::string(kNotUpgraded);
}

}  // namespace

std::string describe_close(std::uint16_t code, std::string_view reason) {
  // A close frame may carry no code at all; Beast reports that as none.
  if (code == websocket::close_code::none) return "no close code";
  std::string text = "close code " + std::to_string(code);
  if (!reason.empty()) text += " (" + std::string(reason) + ")";
  return text;
}

namespace {

// The opening request carries exactly these headers, in this order and nothing else.
void shape_request(websocket::request_type& request, const std::string& host_header) {
  // The key must be saved before clear() drops the header fields. Beast checks the server's accept
  // value against the key it generated, so sending another one would fail the handshake.
  std::string key(request[http::field::sec_websocket_key]);
  request.clear();
  request.insert(http::field::host, host_header);
  request.insert(http::field::connection, "Upgrade");
  request.insert(http::field::upgrade, "websocket");
  request.insert(http::field::sec_websocket_version, "13");
  request.insert(http::field::sec_websocket_key, key);
}

// One implementation for plain and TLS connections; NextLayer is the stream below the WebSocket
// layer. Beast allows one outstanding read and one outstanding write at a time, so callers must
// not overlap two of the same kind.
template <class NextLayer>
class BeastConnection final : public RelayConnection {
 public:
  template <class... Args>
  explicit BeastConnection(Strand strand, Args&&... args) : strand_(std::move(strand)), ws_(std::forward<Args>(args)...) {
    ws_.read_message_max(kMaxMessageBytes);
    // Sends each message as a single frame instead of splitting it at the write buffer's size.
    ws_.auto_fragment(false);
  }

  websocket::stream<NextLayer>& ws() { return ws_; }

  const Strand& strand() const override { return strand_; }

  // Stream errors arrive as values through kUseTuple and become a Message: End when a close frame
  // came, Failed when the stream broke without a close code.
  asio::awaitable<Message> read() override {
    co_await asio::dispatch(strand_, asio::use_awaitable);
    // async_read appends to the buffer, so without this the last message would be returned again
    // in front of the new one.
    buffer_.clear();
    auto [ec, size] = co_await ws_.async_read(buffer_, kUseTuple);
    // A close frame that came is kept even when answering it failed: the relay may have dropped
    // the socket right after it.
    const websocket::close_reason& close = ws_.reason();
    if (ec == websocket::error::closed || (ec && close.code != websocket::close_code::none)) {
      co_return Message{Message::Kind::End, describe_close(close.code, std::string_view(close.reason.data(), close.reason.size()))};
    }
    if (ec) co_return Message{Message::Kind::Failed, "no close frame (" + ec.message() + ")"};
    if (!ws_.got_text()) co_return Message{Message::Kind::Other, {}};
    co_return Message{Message::Kind::Text, beast::buffers_to_string(buffer_.data())};
  }

  // The text is taken by value so that it lives in the coroutine's frame: asio::buffer only refers
  // to the bytes, which must stay valid until the write completes.
  asio::awaitable<bool> write_text(std::string text) override {
    co_await asio::dispatch(strand_, asio::use_awaitable);
    ws_.text(true);
    auto [ec, size] = co_await ws_.async_write(asio::buffer(text), kUseTuple);
    co_return !ec;
  }

  asio::awaitable<bool> ping() override {
    co_await asio::dispatch(strand_, asio::use_awaitable);
    auto [ec] = co_await ws_.async_ping({}, kUseTuple);
    co_return !ec;
  }

  asio::awaitable<void> close() override {
    co_await asio::dispatch(strand_, asio::use_awaitable);
    // Once our close frame is out the session is over: a relay slow to answer it must not hold
    // the close up. The limit covers the closing handshake only.
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = kCloseAnswerWait;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws_.set_option(limits);
    // The result is dropped, so close() ends the same way whether the relay answered, failed or
    // let the wait run out.
    co_await ws_.async_close(websocket::close_reason{}, kUseTuple);
  }

  // Closes the TCP socket directly, with no close frame, which makes pending operations complete
  // with an error. The call may return before the lambda has run, so the lambda holds a shared
  // pointer to keep the connection alive until then.
  void shut_down() override {
    asio::dispatch(strand_, [this, self = keep_alive()] {
      beast::error_code ignored;
      tcp::socket& socket = beast::get_lowest_layer(ws_);
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
    });
  }

  // Needs no strand, because the counter is atomic.
  std::uint64_t received_bytes() const override { return ws_.next_layer().received_bytes(); }

  void set_self(std::weak_ptr<RelayConnection> self) { self_ = std::move(self); }

 private:
  std::shared_ptr<RelayConnection> keep_alive() { return self_.lock(); }

  Strand strand_;
  websocket::stream<NextLayer> ws_;
  beast::flat_buffer buffer_;
  // Weak, because a shared pointer to itself would keep the connection from ever being freed.
  std::weak_ptr<RelayConnection> self_;
};

// The self pointer can be set only once a shared_ptr owns the object, so it is done here and not
// in the constructor. Before that keep_alive() would return null.
template <class Connection>
std::shared_ptr<Connection> make_connection(Strand strand, auto&&... args) {
  auto connection = std::make_shared<Connection>(std::move(strand), std::forward<decltype(args)>(args)...);
  connection->set_self(connection);
  return connection;
}

// Tries the resolved endpoints in order and returns the first socket that connects. If all fail,
// only the last error is reported.
asio::awaitable<Result<tcp::socket>> connect_tcp(const RelayAddress& address, const Strand& strand) {
  tcp::resolver resolver(strand);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(address.host, address.port, kUseTuple);
  if (resolve_error) co_return fail(io_error(resolve_error));
  // With no endpoints the loop below would not run, and last would still hold success.
  if (endpoints.empty()) co_return fail("IO error: could not resolve to any address");
  tcp::socket socket(strand);
  boost::system::error_code last;
  for (const auto& entry : endpoints) {
    beast::error_code ignored;
    // A failed attempt leaves the socket open for that endpoint's address family. Closing it lets
    // async_connect open it afresh, say for IPv4 after IPv6.
    socket.close(ignored);
    auto [ec] = co_await socket.async_connect(entry.endpoint(), kUseTuple);
    if (!ec) co_return std::move(socket);
    last = ec;
  }
  co_return fail(io_error(last));
}

template <class Stream>
asio::awaitable<Status> handshake(websocket::stream<Stream>& ws, const RelayAddress& address) {
  std::string host_header = address.host_header;
  // Must be set before async_handshake, which calls it on the request Beast has built. The stream
  // stores the lambda, so it holds its own copy of the host header.
  ws.set_option(websocket::stream_base::decorator(
      [host_header](websocket::request_type& request) { shape_request(request, host_header); }));
  websocket::response_type response;
  auto [ec] = co_await ws.async_handshake(response, address.host_header, address.target, kUseTuple);
  if (ec == websocket::error::upgrade_declined) co_return fail(declined_upgrade(response));
  // upgrade_declined belongs to this same category, so it has to be tested first or the server's
  // answer would be lost.
  if (ec && ec.category() == websocket::make_error_code(websocket::error::closed).category()) {
    co_return fail("WebSocket protocol error: " + ec.message());
  }
  if (ec) co_return fail(io_error(ec));
  // shape_request() offers no subprotocol, so any value here is one the client did not ask for.
  if (response.count(http::field::sec_websocket_protocol) != 0) {
    co_return fail("WebSocket protocol error: the server chose a subprotocol that was not offered");
  }
  co_return Status{};
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<RelayConnection>>> open_relay_connection(RelayAddress address) {
  Strand strand = async::new_strand(co_await asio::this_coro::executor);
  auto socket = co_await connect_tcp(address, strand);
  if (!socket) co_return fail(socket.error());

  if (!address.tls) {
    auto connection =
        make_connection<BeastConnection<FrameLimitedStream<tcp::socket>>>(strand, kMaxFrameBytes, std::move(*socket));
    if (auto shaken = co_await handshake(connection->ws(), address); !shaken) co_return fail(shaken.error());
    co_return std::shared_ptr<RelayConnection>(connection);
  }

  using TlsStream = asio::ssl::stream<tcp::socket>;
  // kMaxFrameBytes goes to FrameLimitedStream; the remaining arguments build the TLS stream it
  // wraps.
  auto connection = make_connection<BeastConnection<FrameLimitedStream<TlsStream>>>(
      strand, kMaxFrameBytes, std::move(*socket), net::tls_client_context());
  // The first next_layer() is the FrameLimitedStream, the second the TLS stream. Running the TLS
  // handshake directly on the latter keeps it away from the frame tracker, whose first bytes must
  // be the HTTP answer. received_bytes() therefore counts decrypted bytes only.
  TlsStream& tls = connection->ws().next_layer().next_layer();
  // The name has to be set before the handshake, since the client's first TLS message carries it.
  if (auto named = net::set_server_name(tls.native_handle(), address.host); !named) {
    co_return fail("TLS error: " + named.error().message());
  }
  auto [tls_error] = co_await tls.async_handshake(asio::ssl::stream_base::client, kUseTuple);
  if (tls_error) co_return fail(io_error(tls_error));
  if (auto shaken = co_await handshake(connection->ws(), address); !shaken) co_return fail(shaken.error());
  co_return std::shared_ptr<RelayConnection>(connection);
}

}  // namespace tandor::signal::client
