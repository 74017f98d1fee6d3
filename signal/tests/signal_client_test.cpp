/*
 * Runs the signalling client against small scripted servers on loopback and checks both the bytes
 * on the wire and what the caller sees. Each server handler plays the relay for a connection: it
 * reads the HTTP head, usually accepts the upgrade, then sends or reads raw frames. The test side
 * runs a coroutine to its end with run(): connect, use the `incoming` and `outgoing` channels,
 * then hand the client to close_signal_client. Handler and coroutine run at the same time, so
 * values they share are atomics, guarded by latches, or read after the exchange that orders them.
 * Time bounds are loose enough for slow machines but still tell one outcome from another.
 */
#include "signal/src/client/signal_client.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <sys/socket.h>
#include <unistd.h>

#include "common/async/runtime.hpp"
#include "common/async/select.hpp"
#include "tests/support/tcp_test_server.hpp"
#include "tests/support/websocket_test_peer.hpp"

namespace tandor::signal::client {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::TcpTestServer;

// The port comes from the running server, so the server must be built before its address is asked
// for.
std::string url_for(const TcpTestServer& server, std::string_view path = "/ws") {
  return "ws://127.0.0.1:" + std::to_string(server.port()) + std::string(path);
}

// gtest builds a new fixture for each test, so every test has its own runtime and leaves no
// pending work to the next.
class SignalClientTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> body) {
    // Blocks the test thread until the coroutine has finished. That is why the coroutines below
    // may capture the test's locals by reference.
    return runtime_->block_on(std::move(body));
  }
  async::Runtime& runtime() { return *runtime_; }

  std::optional<async::Runtime> runtime_{*async::build_async_runtime(2)};
};

TEST_F(SignalClientTest, HandshakeBytesAreExactlyTheSpecifiedOnes) {
  // Filled by the handler before it answers the upgrade, so it is complete once
  // connect_signal_client has returned a client.
  std::string head;
  TcpTestServer server([&](int fd) {
    head = testing::read_http_head(fd);
    testing::accept_websocket(fd, head);
    testing::read_client_frame(fd);  // until the client goes away
  });
  // The query is there to show that it reaches the request line along with the path.
  auto url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/ws?x=1";
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect_signal_client(url);
    EXPECT_TRUE(client) << (client ? "" : client.error().full());
    if (client) co_await close_signal_client(std::move(*client));
  }());
  // The key differs for each connection, so it is taken from the request and put into the expected
  // text. Its 24 characters are the base64 form of 16 bytes.
  std::string key = testing::header_value(head, "Sec-WebSocket-Key");
  EXPECT_EQ(key.size(), 24u);
  EXPECT_EQ(head, "GET /ws?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                      "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: " + key + "\r\n\r\n");
}

// Covers a wrong scheme, an empty host, text that is no URL, and a port where nothing is expected
// to listen. The first three fail without any server being involved.
TEST_F(SignalClientTest, ConnectFailuresNameTheRelayAndTheCause) {
  struct Case {
    std::string url;
    std::string cause_start;
  } cases[] = {
      {"http://127.0.0.1:1/ws", "URL error: URL scheme not supported"},
      {"ws:///ws", "URL error: URL contains empty host name"},
      {"not a url", "HTTP format error: "},
      {"ws://127.0.0.1:1/ws", "IO error: "},
  };
  for (const auto& c : cases) {
    auto client = run(connect_signal_client(c.url));
    ASSERT_FALSE(client) << c.url;
    // The address and the cause stand in a single message, so code that prints just the top
    // message loses nothing.
    EXPECT_EQ(client.error().chain().size(), 1u);
    std::string prefix = "could not reach signalling server at " + c.url + ": " + c.cause_start;
    // Finding the prefix at position 0 means "starts with". The rest is left open because the text
    // of an IO error depends on the system.
    EXPECT_EQ(client.error().message().rfind(prefix, 0), 0u) << client.error().message();
    // No HTTP answer was received in these cases, so there is none to report.
    EXPECT_EQ(declined_upgrade_answer(client.error()), std::nullopt);
  }
}

// A proxy that does not pass upgrades on hands the request to the relay as plain HTTP, and the
// relay's answer says why; a proxy's own page says nothing worth a line.
TEST_F(SignalClientTest, AnAnswerThatIsNoUpgradeSaysSoWithTheServersShortPlainReason) {
  const std::string page = "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>nginx</body>\r\n</html>\r\n";
  // `answer` is the expected summary: status and reason phrase, followed in parentheses by the
  // body when it is plain text, not empty and short.
  struct Case {
    int status;
    std::string reason;
    std::string body;
    std::string content_type;
    std::string answer;
  } cases[] = {
      {400, "Bad Request", "Connection header did not include 'upgrade'", "text/plain; charset=utf-8",
       "400 Bad Request (Connection header did not include 'upgrade')"},
      {400, "Bad Request", "  two\r\n  lines \n", "Text/Plain", "400 Bad Request (two lines)"},
      {502, "Bad Gateway", page, "text/html", "502 Bad Gateway"},
      {403, "Forbidden", "", "text/plain", "403 Forbidden"},
      {400, "Bad Request", std::string(121, 'x'), "text/plain", "400 Bad Request"},
      {200, "OK", "{\"ok\":true}", "application/json", "200 OK"},
  };
  // The cases show the choice. Blanks and line breaks are folded, so "  two\r\n  lines \n" becomes
  // "two lines", and "Text/Plain" counts as plain text whatever its case. HTML, JSON, an empty
  // body and a body of 121 characters all leave the status line alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    TcpTestServer server([&](int fd) {
      testing::read_http_head(fd);
      testing::write_all(fd, testing::http_response(c.status, c.reason, c.body, c.content_type));
    });
    auto client = run(connect_signal_client(url_for(server)));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message(), "could not reach signalling server at " + url_for(server) +
                                            ": the server answered " + c.answer +
                                            " instead of upgrading the connection to a WebSocket; a proxy in front of "
                                            "the relay must pass WebSocket upgrades on");
    // The same summary can be had apart from the message, so a caller need not cut it out of the
    // sentence.
    EXPECT_EQ(declined_upgrade_answer(client.error()), std::optional<std::string>(c.answer));
  }
}

// Sends one frame of each kind the reader must get past, then a good one. Exactly the good one may
// reach `incoming`.
TEST_F(SignalClientTest, ReaderSkipsBinaryAndUndecodableFramesAndAnswersPings) {
  std::optional<testing::ClientFrame> pong;
  TcpTestServer server([&](int fd) {
    testing::accept_websocket(fd, testing::read_http_head(fd));
    // The payload would decode as a signal, so the frame can be skipped for no other reason than
    // being binary.
    testing::write_all(fd, testing::server_frame(testing::kBinary, R"({"type":"viewerleft","peer":"b"})"));
    testing::write_all(fd, testing::server_frame(testing::kText, R"({"type":"nope"})"));
    testing::write_all(fd, testing::server_frame(testing::kPing, "hi"));
    // The pong is awaited before the next frame is sent, which proves that the ping was answered
    // while the connection was still in use.
    pong = testing::read_client_frame(fd);
    // The line feed and blank after the object must not spoil the decoding.
    testing::write_all(fd, testing::server_frame(testing::kText, "{\"type\":\"viewerleft\",\"peer\":\"a\"}\n "));
    // The close frame ends `incoming`, and with it the receive loop of the test.
    testing::write_all(fd, testing::server_frame(testing::kClose, ""));
    testing::read_client_frame(fd);
  });
  ::testing::internal::CaptureStderr();
  std::vector<Signal> received;
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect_signal_client(url_for(server));
    EXPECT_TRUE(client) << client.error().full();
    if (!client) co_return;
    while (auto signal = co_await client->incoming.recv()) received.push_back(std::move(*signal));
    co_await close_signal_client(std::move(*client));
  }());
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(std::get<message::ViewerLeft>(received[0]).peer, "a");
  // A start-of-text check: the complete list of known tags belongs to the codec test.
  EXPECT_EQ(err.rfind("[signal] decode failed: unknown variant `nope`, expected one of `authenticate`", 0), 0u) << err;
  // One line in all: the undecodable text frame is logged, the binary frame is passed over
  // silently.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, testing::kPong);
  // The WebSocket protocol requires every frame from a client to be masked.
  EXPECT_TRUE(pong->masked);
  EXPECT_EQ(pong->payload, "hi");
}

// Records what the client writes in order: the signal first, then pings, and the close frame last.
TEST_F(SignalClientTest, WriterSendsSignalsPingsAndOneCloseFrame) {
  std::vector<testing::ClientFrame> frames;
  std::latch got_ping(1);
  TcpTestServer server([&](int fd) {
    testing::accept_websocket(fd, testing::read_http_head(fd));
    // The latch starts at 1 and must not be counted down twice, but several pings may come. This
    // flag lets the first one through.
    bool pinged = false;
    while (auto frame = testing::read_client_frame(fd)) {
      frames.push_back(*frame);
      if (frame->opcode == testing::kPing && !pinged) {
        pinged = true;
        got_ping.count_down();
      }
      if (frame->opcode == testing::kClose) {
        testing::write_all(fd, testing::server_frame(testing::kClose, ""));
        break;
      }
    }
  });
  auto started = std::chrono::steady_clock::now();
  run([&]() -> asio::awaitable<void> {
    SignalClientOptions options;
    // With 100 ms between pings, the 250 ms pause below leaves room for about two, and the test
    // asks for at least one.
    options.ping_interval = 100ms;
    auto client = co_await connect_signal_client(url_for(server), options);
    EXPECT_TRUE(client) << client.error().full();
    if (!client) co_return;
    // A false watch_roster is left out of the text, as the expected payload below shows.
    client->outgoing.send(message::Join{.code = "ABC-DEF", .watch_roster = false});
    co_await async::sleep_for(250ms);
    co_await close_signal_client(std::move(*client));
  }());
  auto elapsed = std::chrono::steady_clock::now() - started;
  got_ping.wait();
  // The join, one ping and the close frame are the least that must have come. This must be fatal
  // because the lines below index into the list.
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0].opcode, testing::kText);
  EXPECT_EQ(frames[0].payload, R"({"type":"join","code":"ABC-DEF"})");
  EXPECT_EQ(frames[1].opcode, testing::kPing);
  EXPECT_EQ(frames[1].payload, "");
  EXPECT_EQ(frames.back().opcode, testing::kClose);
  EXPECT_EQ(frames.back().payload, "");
  EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](auto& f) { return f.opcode == testing::kClose; }), 1);
  // Covers connecting, the 250 ms pause and closing, so a close that hung would show up here.
  EXPECT_LT(elapsed, 2s);
}

// A stuck write must not hold up the close for longer than its time limit.
TEST_F(SignalClientTest, CloseIsBoundedWhenTheRelayStopsReading) {
  std::latch done(1);
  TcpTestServer server([&](int fd) {
    testing::accept_websocket(fd, testing::read_http_head(fd));
    done.wait();  // never reads again
  });
  std::chrono::steady_clock::duration close_took{};
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect_signal_client(url_for(server));
    EXPECT_TRUE(client) << client.error().full();
    if (!client) co_return;
    // 32 messages of 1 MiB each make more than 32 MiB. With a peer that reads nothing, the socket
    // buffers fill and the writer has to wait.
    std::string big(1 << 20, 'x');
    for (int i = 0; i < 32; ++i) client->outgoing.send(message::Error{.message = big});  // fills the socket
    // Long enough for the writer to be stuck in a write, also in a slow sanitizer build.
    co_await async::sleep_for(1s);
    auto start = std::chrono::steady_clock::now();
    co_await close_signal_client(std::move(*client));
    close_took = std::chrono::steady_clock::now() - start;
  }());
  // Lets the handler return; without it the handler would wait forever.
  done.count_down();
  // The lower bound shows that the close did wait for the stuck writer, with 50 ms of slack under
  // the 500 ms limit. The upper one allows for a slow machine while still proving that the wait
  // ends.
  EXPECT_GE(close_took, 450ms);
  EXPECT_LT(close_took, 1500ms);
}

// The close frame is flushed at once; a relay that never answers it costs the session nothing
// near the 500 ms bound, which is for a writer that cannot write.
TEST_F(SignalClientTest, CloseDoesNotWaitForASilentRelaysAnswer) {
  std::latch done(1);
  std::atomic<bool> got_close{false};
  TcpTestServer server([&](int fd) {
    testing::accept_websocket(fd, testing::read_http_head(fd));
    while (auto frame = testing::read_client_frame(fd)) {
      // The flag is atomic because the handler sets it and the test thread reads it.
      if (frame->opcode == testing::kClose) got_close = true;
      if (got_close) break;
    }
    done.wait();  // reads on, but never answers
  });
  std::chrono::steady_clock::duration close_took{};
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect_signal_client(url_for(server));
    EXPECT_TRUE(client) << client.error().full();
    if (!client) co_return;
    auto start = std::chrono::steady_clock::now();
    co_await close_signal_client(std::move(*client));
    close_took = std::chrono::steady_clock::now() - start;
  }());
  done.count_down();
  EXPECT_TRUE(got_close);
  // Below the 500 ms limit by a clear margin, so a close that waited out the full limit would fail
  // here.
  EXPECT_LT(close_took, 400ms);
}

// The server sends one signal and shuts the socket down without a close frame. What came before
// the loss must still be delivered, and the end reported after it.
TEST_F(SignalClientTest, LostConnectionEndsIncomingAfterWhatArrived) {
  TcpTestServer server([&](int fd) {
    testing::accept_websocket(fd, testing::read_http_head(fd));
    testing::write_all(fd, testing::server_frame(testing::kText, R"({"type":"authenticated","name":"Ann"})"));
    ::shutdown(fd, SHUT_RDWR);
  });
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect_signal_client(url_for(server));
    EXPECT_TRUE(client) << client.error().full();
    if (!client) co_return;
    auto first = co_await client->incoming.recv();
    EXPECT_TRUE(first && std::holds_alternative<message::Authenticated>(*first));
    EXPECT_FALSE(co_await client->incoming.recv());
    // Read after `incoming` has ended, when the reason is known. The text in the parentheses is
    // left open.
    std::optional<std::string> why = connection_end(*client);
    EXPECT_TRUE(why && why->starts_with("no close frame (")) << why.value_or("nothing");
    // Gives the sending side time to notice the loss, after which send() must return false instead
    // of queueing a signal nobody will write.
    co_await async::sleep_for(50ms);
    EXPECT_FALSE(client->outgoing.send(message::ViewerLeft{.peer = "x"}));
    auto start = std::chrono::steady_clock::now();
    co_await close_signal_client(std::move(*client));
    // With the connection gone there is nothing to flush, so closing must come back almost at
    // once.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  }());
}

// The session reports why the relay let it go, so the relay's close frame is kept as it came.
TEST_F(SignalClientTest, TheRelaysCloseCodeAndReasonAreKept) {
  // A close payload starts with the code as two bytes, high byte first, and the reason follows as
  // text. 03 f1 is 3 * 256 + 241 = 1009, and 03 e8 is 1000. An empty payload is allowed and
  // carries no code.
  struct Case {
    const char* name;
    std::string payload;
    const char* why;
  } cases[] = {
      {"code and reason", std::string("\x03\xf1", 2) + "message too big", "close code 1009 (message too big)"},
      {"code alone", std::string("\x03\xe8", 2), "close code 1000"},
      {"neither", "", "no close code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpTestServer server([&](int fd) {
      testing::accept_websocket(fd, testing::read_http_head(fd));
      testing::write_all(fd, testing::server_frame(testing::kClose, c.payload));
      testing::read_client_frame(fd);
    });
    run([&]() -> asio::awaitable<void> {
      auto client = co_await connect_signal_client(url_for(server));
      EXPECT_TRUE(client) << client.error().full();
      if (!client) co_return;
      EXPECT_FALSE(co_await client->incoming.recv());
      EXPECT_EQ(connection_end(*client), std::optional<std::string>(c.why));
      co_await close_signal_client(std::move(*client));
    }());
  }
}

// A quiet share hears nothing from the relay but the pongs to its pings: they keep the
// connection, and a relay that stops answering loses it at the silence limit.
TEST_F(SignalClientTest, PongsKeepTheConnectionAndSilenceEndsIt) {
  // Changed by the coroutine while the handler is reading it, hence atomic.
  std::atomic<bool> answering{true};
  TcpTestServer server([&](int fd) {
    testing::accept_websocket(fd, testing::read_http_head(fd));
    while (auto frame = testing::read_client_frame(fd)) {
      // After `answering` turns false the pings are still read and the socket stays open, so
      // silence is the one thing that can end the connection.
      if (frame->opcode == testing::kPing && answering) testing::write_all(fd, testing::server_frame(testing::kPong, ""));
    }
  });
  run([&]() -> asio::awaitable<void> {
    // About eight pings fit into the 400 ms silence limit, so one late pong does not end the
    // connection. Silence is checked every 10 ms, which keeps the end close to the limit.
    SignalClientOptions options;
    options.ping_interval = 50ms;
    options.silence_limit = 400ms;
    options.silence_check = 10ms;
    auto client = co_await connect_signal_client(url_for(server), options);
    EXPECT_TRUE(client) << client.error().full();
    if (!client) co_return;
    // 1500 ms is more than three times the silence limit, so pongs must be what kept the
    // connection. An empty result means the time ran out with `incoming` still open.
    auto quiet = co_await async::with_timeout(client->incoming.recv(), 1500ms);
    EXPECT_FALSE(quiet) << "the connection ended although the relay answered every ping";
    answering = false;
    const auto stopped = std::chrono::steady_clock::now();
    auto ended = co_await async::with_timeout(client->incoming.recv(), 3s);
    const auto took = std::chrono::steady_clock::now() - stopped;
    // Two layers: the outer value says that recv() finished in time, the empty inner one that
    // `incoming` has ended.
    EXPECT_TRUE(ended && !*ended) << "the connection outlived the relay's silence";
    // Silence is counted from the last thing received, which may have come up to one ping interval
    // before `stopped`: 400 - 50 = 350 ms.
    EXPECT_GE(took, 350ms);
    EXPECT_EQ(connection_end(*client), std::optional<std::string>("nothing came from it for 0.4 s"));
    EXPECT_EQ(relay_lost_error("ws://relay/ws", *client).message(),
              "lost the connection to the relay at ws://relay/ws: nothing came from it for 0.4 s");
    co_await close_signal_client(std::move(*client));
  }());
}

TEST_F(SignalClientTest, FramesAboveSixteenMebibytesEndTheConnection) {
  const std::string prefix = R"({"type":"error","message":")";
  // The 2 stands for the closing quote and brace, which makes the whole payload exactly
  // kMaxFrameBytes long.
  std::string largest = prefix + std::string(kMaxFrameBytes - prefix.size() - 2, 'x') + "\"}";
  TcpTestServer server([&](int fd) {
    testing::accept_websocket(fd, testing::read_http_head(fd));
    testing::write_all(fd, testing::server_frame(testing::kText, largest));
    // A header announcing one byte more than the limit, then a little of its payload.
    std::string header = "\x81\x7f";
    // 0x81 marks a complete text frame, and 0x7f says that a 64-bit length follows. The loop
    // writes that length high byte first: for 16 MiB plus one it is 00 00 00 00 01 00 00 01.
    for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>(((kMaxFrameBytes + 1) >> shift) & 0xFF);
    // Sixteen bytes of payload are all that follows, so the client has to refuse the frame on its
    // announced length instead of waiting for the rest.
    testing::write_all(fd, header + std::string(16, 'y'));
    testing::read_client_frame(fd);
  });
  std::vector<std::size_t> sizes;
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect_signal_client(url_for(server));
    EXPECT_TRUE(client) << client.error().full();
    if (!client) co_return;
    while (auto signal = co_await client->incoming.recv()) sizes.push_back(std::get<message::Error>(*signal).message.size());
    co_await close_signal_client(std::move(*client));
  }());
  // The largest permitted frame arrived whole, and the one announced above the limit ended
  // `incoming` without adding a signal.
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0], kMaxFrameBytes - prefix.size() - 2);
}

}  // namespace
}  // namespace tandor::signal::client
