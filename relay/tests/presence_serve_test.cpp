// The presence long poll through the real `tandor serve`, in memory mode, with Discord faked on
// loopback: two accounts sign in in the browser, become friends over POST /friends, and one waits
// on GET /presence while the other starts and stops a stream over /ws.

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
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "signal/src/message/signal.hpp"
#include "tests/support/fake_discord.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/tcp_test_server.hpp"

extern char** environ;

namespace tandor::relay {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

const std::string kAliceId = "80351110224678912";
const std::string kBobId = "80351110224678913";
const std::string kAliceUser =
    R"({"id":"80351110224678912","username":"alice","global_name":"Alice","avatar":null,"discriminator":"0"})";
// `avatar` is null, which is why Bob's live entry further down is expected without an
// `avatar_url`.
const std::string kBobUser =
    R"({"id":"80351110224678913","username":"bob","global_name":"Bob","avatar":null,"discriminator":"0"})";

// Sessions and friends in memory, Discord at `discord`.
std::unique_ptr<testing::RelayProcess> start_relay(const testing::FakeDiscord& discord) {
  // The port arrives only with this call, so the environment is put together here. `discord` is
  // held by reference and has to be alive whenever the callback runs.
  return std::make_unique<testing::RelayProcess>([&discord](std::uint16_t port) {
    auto environment = testing::relay_sign_in_environment(discord, port);
    for (const char* name : {"TANDOR_TABLE_ACCOUNT", "TANDOR_TABLE_KEY", "TANDOR_TABLE_NAME"}) environment[name] = "";
    return environment;
  });
}

// `status` stays 0 when the connection fails or no status line arrives, so the caller's comparison
// with a real code fails without a separate error path.
struct Answer {
  int status = 0;
  std::string body;
};

// One request on its own connection; gives up after 30 s, longer than any wait the relay allows.
Answer request(std::uint16_t port, const std::string& method, const std::string& target, const std::string& token,
               const std::string& body = "") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  // A read that times out returns -1 and ends the loop below just as the end of the stream does,
  // so whatever has arrived is still parsed. The limit applies to each read, not to the request as
  // a whole.
  timeval limit{.tv_sec = 30, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // `Connection: close` matters: the relay closes after answering, and that ends the read loop,
  // which does not look at Content-Length.
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  text += "Authorization: Bearer " + token + "\r\n";
  if (!body.empty()) {
    text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  text += "\r\n" + body;
  testing::write_all(fd, text);
  std::string all;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) all.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  Answer answer;
  std::sscanf(all.c_str(), "HTTP/1.1 %d", &answer.status);
  // The body is whatever follows the first blank line, as it came; no transfer encoding is
  // decoded.
  if (const auto split = all.find("\r\n\r\n"); split != std::string::npos) answer.body = all.substr(split + 4);
  return answer;
}

// The session token, or "" after reporting the step that failed.
std::string sign_in(const testing::RelayProcess& relay, testing::FakeDiscord& discord, const std::string& user) {
  auto token = testing::browser_sign_in(relay.base(), discord, user);
  // ADD_FAILURE does not stop the test, so the caller still has to check for "".
  if (!token) ADD_FAILURE() << token.error();
  return token.value_or("");
}

// Accepts just 64 lower-case hex digits, so a malformed revision gives "" and fails the caller's
// checks in the same way as a missing one.
std::string revision_in(const std::string& body) {
  std::smatch found;
  if (!std::regex_search(body, found, std::regex(R"re("revision":"([0-9a-f]{64})")re"))) return "";
  return found[1];
}

// A host's signalling connection.
class Host {
 public:
  // Connects, upgrades and signs in before it returns. A failed connect or handshake throws; a
  // refused sign-in does not, and shows only in authenticated().
  Host(std::uint16_t port, const std::string& token) : socket_(io_) {
    socket_.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    socket_.handshake("127.0.0.1", "/ws");
    socket_.text(true);
    send(signal::message::Authenticate{.session = token});
    authenticated_ = receive().starts_with(R"({"type":"authenticated")");
  }

  bool authenticated() const { return authenticated_; }

  // Sends `host` and gives the share code of the room, or "".
  std::string open_room() {
    send(signal::message::Host{});
    std::smatch code;
    // Takes the next message as the reply to `host`; one without a code, or none within the limit
    // of receive(), gives "".
    const std::string hosting = receive();
    if (!std::regex_search(hosting, code, std::regex(R"re("code":"([^"]+)")re"))) return "";
    return code[1];
  }

  // Leaves with a proper closing handshake. The test relies on the relay dropping the room once
  // this connection ends.
  void close() { socket_.close(boost::beast::websocket::close_code::normal); }

 private:
  void send(const signal::Signal& signal) {
    const std::string text = signal::message::serialize_signal(signal);
    socket_.write(boost::asio::buffer(text));
  }

  // Reads one message with a limit of 5 s, which a plain blocking read would not have. An error
  // and a timeout both give "".
  std::string receive() {
    boost::beast::flat_buffer buffer;
    bool done = false;
    socket_.async_read(buffer, [&](boost::system::error_code error, std::size_t) { done = !error; });
    // A context that has run out of work stays stopped, so without restart() a later run would
    // return at once and the read would seem to time out.
    io_.restart();
    io_.run_for(5s);
    if (!done) {
      // The pending read still refers to `buffer` and `done` on this stack. Cancelling it and
      // running the context to the end lets its handler finish before they go away.
      socket_.next_layer().cancel();
      io_.restart();
      io_.run();
      return "";
    }
    return boost::beast::buffers_to_string(buffer.data());
  }

  // Declared before the socket, which is built on it and has to be destroyed first.
  boost::asio::io_context io_;
  boost::beast::websocket::stream<tcp::socket> socket_;
  bool authenticated_ = false;
};

double millis_since(SteadyClock::time_point from) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - from).count();
}

TEST(PresenceServe, AFriendsStreamWakesTheLongPoll) {
  // Declared before the relay, so it is still there while the relay is being taken down.
  testing::FakeDiscord discord("presence-client", "presence-secret");
  auto started = start_relay(discord);
  const testing::RelayProcess& relay = *started;
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  const std::uint16_t port = relay.port();
  const std::string alice = sign_in(relay, discord, kAliceUser);
  const std::string bob = sign_in(relay, discord, kBobUser);
  ASSERT_FALSE(alice.empty());
  ASSERT_FALSE(bob.empty());

  // Friends: both have listed their friends once (which publishes them), Alice asks, Bob accepts.
  ASSERT_EQ(request(port, "GET", "/friends", alice).status, 200);
  ASSERT_EQ(request(port, "GET", "/friends", bob).status, 200);
  ASSERT_EQ(request(port, "POST", "/friends", alice, R"({"action":"request","target_id":")" + kBobId + "\"}").status,
            204);
  std::smatch incoming;
  // Kept in a variable because `incoming` holds iterators into this string.
  const std::string bobs_list = request(port, "GET", "/friends", bob).body;
  // `[^}]*` keeps the match inside the first incoming request, so the revision found is the one of
  // that request, which accepting it needs.
  ASSERT_TRUE(std::regex_search(bobs_list, incoming, std::regex(R"re("incoming":\[\{[^}]*"revision":"(\w+)")re")))
      << bobs_list;
  const std::string accept = R"({"action":"accept","target_id":")" + kAliceId + R"(","revision":")" +
                             incoming[1].str() + "\"}";
  ASSERT_EQ(request(port, "POST", "/friends", bob, accept).status, 204);

  const std::string presence = "/presence?ids=" + kBobId;
  // With no `since` to compare, this answers at once and gives the revision that the first wait
  // starts from.
  const Answer first = request(port, "GET", presence + "&wait=20", alice);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body.substr(0, first.body.find(",\"revision\"")),
            R"({"friends":[{"id":")" + kBobId + R"(","state":"offline"}])");
  const std::string offline = revision_in(first.body);
  ASSERT_FALSE(offline.empty());

  // Bob starts a stream while Alice waits.
  auto waiting = std::async(std::launch::async, [&] {
    // The time is taken on the requesting thread as soon as the answer is in, so what the test
    // thread does meanwhile does not count.
    const Answer answer = request(port, "GET", presence + "&wait=20&since=" + offline, alice);
    return std::make_pair(answer, SteadyClock::now());
  });
  ASSERT_EQ(waiting.wait_for(700ms), std::future_status::timeout) << "answered without a change";
  Host host(port, bob);
  ASSERT_TRUE(host.authenticated());
  // Taken before the `host` message goes out, so wake_ms covers the opening of the room as well as
  // the waking.
  const auto hosting_from = SteadyClock::now();
  const std::string code = host.open_room();
  ASSERT_FALSE(code.empty());
  // 5 s is well short of the 20 s asked for, so an answer by now has to come from the change.
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  const auto [woken, woken_at] = waiting.get();
  const double wake_ms = std::chrono::duration<double, std::milli>(woken_at - hosting_from).count();
  std::printf("long poll answered %.0f ms after the friend started hosting\n", wake_ms);
  RecordProperty("wake_ms", std::to_string(static_cast<int>(wake_ms)));
  EXPECT_LT(wake_ms, 2000) << "long after the room changed, though well before the 20 s wait";
  EXPECT_EQ(woken.status, 200);
  EXPECT_TRUE(woken.body.starts_with(R"({"friends":[{"id":")" + kBobId + R"(","name":"Bob","state":"live","code":")" +
                                     code + "\"}],\"revision\":\""))
      << woken.body;
  const std::string live = revision_in(woken.body);
  ASSERT_FALSE(live.empty());

  // Nothing changes: the answer comes at the end of the wait, with the revision it was given.
  const auto quiet_from = SteadyClock::now();
  const Answer quiet = request(port, "GET", presence + "&wait=1&since=" + live, alice);
  const double quiet_ms = millis_since(quiet_from);
  EXPECT_EQ(quiet.status, 200);
  EXPECT_EQ(revision_in(quiet.body), live);
  // Nearly the whole second of `wait=1` must pass; 50 ms are left for differences in timing.
  EXPECT_GE(quiet_ms, 950);
  EXPECT_LT(quiet_ms, 5000);

  // Bob stops: the room goes, and so does the live entry.
  auto stopping = std::async(std::launch::async, [&] {
    return request(port, "GET", presence + "&wait=20&since=" + live, alice);
  });
  // Still waiting after 700 ms shows that `live` is the current revision and that the room is
  // still open.
  ASSERT_EQ(stopping.wait_for(700ms), std::future_status::timeout);
  host.close();
  ASSERT_EQ(stopping.wait_for(5s), std::future_status::ready);
  const Answer stopped = stopping.get();
  EXPECT_EQ(stopped.status, 200);
  // The same entries give the same revision, so with Bob offline again the very first one comes
  // back.
  EXPECT_EQ(revision_in(stopped.body), offline);
}

}  // namespace
}  // namespace tandor::relay
