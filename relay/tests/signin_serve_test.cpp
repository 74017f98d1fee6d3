// The whole browser sign-in through the real `tandor serve`, with Discord faked on loopback: start,
// Discord's authorisation page, the callback, the poll, and the new session on the WebSocket.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "signal/src/message/signal.hpp"
#include "relay/src/signin/result_page.hpp"
#include "tests/support/fake_discord.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/run_process.hpp"

extern char** environ;

namespace tandor::relay::signin {
namespace {

using boost::asio::ip::tcp;

using testing::RelayProcess;

// Sends `authenticate` with `token`, then a `join` of a code no room has (which the relay always
// answers), and gives the relay's first answer, or "" after 5 s.
std::string authenticate_over_websocket(std::uint16_t port, const std::string& token) {
  // Connecting, the handshake and the writes block. Only the read is asynchronous, because that is
  // what lets run_for put a limit on it.
  boost::asio::io_context io;
  boost::beast::websocket::stream<tcp::socket> socket(io);
  socket.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  socket.handshake("127.0.0.1", "/ws");
  socket.text(true);
  // The write is synchronous, so the temporary string behind the buffer lives long enough.
  socket.write(boost::asio::buffer(signal::message::serialize_signal(signal::message::Authenticate{.session = token})));
  // Sent without waiting for the first message's answer. If the relay accepts the token, that
  // answer still comes first, as messages on one connection keep their order.
  socket.write(boost::asio::buffer(signal::message::serialize_signal(signal::message::Join{.code = "AAA-AAA", .watch_roster = false})));
  boost::beast::flat_buffer buffer;
  bool done = false;
  // An error leaves done false, so a connection closed by the relay gives "" just like a timeout.
  socket.async_read(buffer, [&](boost::system::error_code error, std::size_t) { done = !error; });
  // Returns as soon as the read completes, since no other work is left; the 5 s are used up only
  // when no answer comes.
  io.run_for(std::chrono::seconds(5));
  return done ? boost::beast::buffers_to_string(buffer.data()) : "";
}

TEST(SignInServe, BrowserSignInThroughTheRelay) {
  // The same id and secret go into the relay's environment below, and the fake checks the exchange
  // against them.
  testing::FakeDiscord discord("e2e-client", "e2e-secret");
  // The environment is built by a function of the port because the redirect URI has to name the
  // relay's own port before the process starts.
  RelayProcess relay([&](std::uint16_t port) {
    return RelayProcess::Environment{
        {"DISCORD_CLIENT_ID", "e2e-client"},
        {"DISCORD_CLIENT_SECRET", "e2e-secret"},
        {"DISCORD_REDIRECT_URI", "http://127.0.0.1:" + std::to_string(port) + "/auth/callback"},
        {"TANDOR_DISCORD_WEB_ORIGIN", discord.origin()},
        {"TANDOR_DISCORD_API_ORIGIN", discord.origin()},
        {"TANDOR_DISCORD_CDN_ORIGIN", discord.origin()},
        {"TANDOR_TABLE_ACCOUNT", ""},
        {"TANDOR_TABLE_KEY", ""},
        {"TANDOR_TABLE_NAME", ""},
    };
  });
  // Port 0 means the relay never came up, and every later request would fail for that reason
  // alone.
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  EXPECT_NE(relay.out().find("Discord login: configured"), std::string::npos);

  // The engine's `login`: start an attempt.
  auto started = testing::http_get(relay.base() + "/auth/start");
  ASSERT_EQ(started.status, 200) << started.head;
  EXPECT_EQ(started.header("Cache-Control"), "no-store");
  std::smatch start;
  ASSERT_TRUE(std::regex_match(started.body, start, std::regex(R"re(\{"url":"([^"]+)","state":"(\w{48})"\})re")))
      << started.body;
  // The state is the desktop side's handle for polling. The browser gets it too, inside the URL.
  const std::string url = start[1], state = start[2];
  EXPECT_TRUE(url.starts_with(discord.origin() + "/oauth2/authorize?response_type=code&client_id=e2e-client&")) << url;
  // Asking before the browser has been anywhere must not use up the attempt, since the later steps
  // need it.
  EXPECT_EQ(testing::http_get(relay.base() + "/auth/poll?state=" + state).body, R"({"status":"waiting"})");

  // The browser: Discord's page sends it back to the relay, which shows the result page.
  auto authorized = testing::http_get(url);
  // http_get does not follow redirects, so the test plays the browser and makes the next request
  // itself.
  ASSERT_EQ(authorized.status, 302);
  const std::string back = authorized.header("Location");
  // Shows that the redirect URI made the round trip: from the environment, through the
  // authorisation URL, and back to the running relay.
  ASSERT_TRUE(back.starts_with(relay.base() + "/auth/callback?code=")) << back;
  auto page = testing::http_get(back);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("Content-Security-Policy"), kResultPageSecurityPolicy);
  EXPECT_EQ(page.header("x-robots-tag"), "noindex, nofollow");
  // The expected body is rendered in the test process by the same function, so this checks which
  // page was chosen and that it arrived whole. Its exact bytes are pinned in the page's own test.
  EXPECT_EQ(page.body, login_result_page(kSignedInPage).body());

  // The engine's next poll collects the session, once.
  auto polled = testing::http_get(relay.base() + "/auth/poll?state=" + state);
  std::smatch ready;
  ASSERT_TRUE(std::regex_match(polled.body, ready,
                               std::regex(R"re(\{"status":"ready","session":"(\w{48})","id":"80351110224678912","name":"Nelly","avatar_url":"([^"]+)"\})re")))
      << polled.body;
  const std::string token = ready[1];
  // The CDN origin from the environment ends up in the avatar URL, which is passed on but not
  // fetched here.
  EXPECT_EQ(ready[2].str(), discord.origin() + "/avatars/80351110224678912/8342729096ea3675442027381ff50dfe.png?size=64");
  EXPECT_EQ(testing::http_get(relay.base() + "/auth/poll?state=" + state).body, R"({"status":"unknown"})");

  // The session works on the signalling WebSocket; a made-up one does not.
  EXPECT_EQ(authenticate_over_websocket(relay.port(), token), R"({"type":"authenticated","name":"Nelly"})");
  // As long as a real token and made of allowed characters, so it is refused for being unknown and
  // not for its shape.
  const std::string refused = authenticate_over_websocket(relay.port(), std::string(48, 'x'));
  EXPECT_TRUE(refused.starts_with(R"({"type":"error")")) << refused;

  // Neither the client secret nor the session reaches the relay's output.
  for (const std::string& output : {relay.out(), relay.err()}) {
    // Checked last, so that the output covers the start, the exchange, the polls and both
    // WebSocket connections.
    EXPECT_EQ(output.find("e2e-secret"), std::string::npos) << output;
    EXPECT_EQ(output.find(token), std::string::npos) << output;
  }
}

// The status of GET /auth/start sent from `source`, one of loopback's many addresses.
int start_status_from(std::uint16_t port, const char* source) {
  // A raw socket is used because the source address has to be bound before connecting. The source
  // port is left at 0, which lets the kernel pick a free one for each call.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Limits the read, so that a relay which never answers fails the test and does not hang it.
  timeval limit{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // Stays 0 if binding, connecting, reading or parsing fails, which matches neither of the
  // statuses the test expects.
  int status = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    const std::string request = "GET /auth/start HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // The result is not checked: if the write fails no answer follows, and the status stays 0.
    [[maybe_unused]] auto sent = ::write(fd, request.data(), request.size());
    char head[64] = {};
    // One byte less than the buffer is read, so the zero-filled array still ends the string for
    // sscanf. The status line fits easily within the 63 bytes.
    if (::read(fd, head, sizeof head - 1) > 0) std::sscanf(head, "HTTP/1.1 %d", &status);
  }
  ::close(fd);
  return status;
}

TEST(SignInServe, OneAddressCannotUseUpTheSignIns) {
  // No fake Discord is needed, because starting an attempt only builds a URL and the redirect
  // address is never visited. The limit is set to 3 so that a few requests reach it.
  RelayProcess relay(RelayProcess::Environment{
      {"DISCORD_CLIENT_ID", "id"},
      {"DISCORD_CLIENT_SECRET", "secret"},
      {"DISCORD_REDIRECT_URI", "http://127.0.0.1:9/auth/callback"},
      {"TANDOR_RELAY_LIMITS", "auth_starts_per_address=3"},
  });
  ASSERT_NE(relay.port(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(start_status_from(relay.port(), "127.0.0.1"), 200);
  // The fourth start from the same address is over the limit of 3 and gets 503.
  EXPECT_EQ(start_status_from(relay.port(), "127.0.0.1"), 503);
  EXPECT_EQ(start_status_from(relay.port(), "127.0.0.2"), 200);
}

}  // namespace
}  // namespace tandor::relay::signin
