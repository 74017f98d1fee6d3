// Runs the real `tandor serve` on a loopback port and talks to it as hosts, viewers and plain HTTP
// clients would.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "signal/src/message/signal.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/tcp_test_server.hpp"
#include "tests/support/websocket_test_peer.hpp"

extern char** environ;

namespace tandor::relay {
namespace {

namespace msg = signal::message;
namespace websocket = boost::beast::websocket;
using boost::asio::ip::tcp;

// Started on first use and then shared by the RelayServe tests, so rooms, connections and log text
// of one test can still be there in the next. Tests that need other limits, or that fill or kill
// the relay, start a process of their own.
testing::RelayProcess& relay() {
  static testing::RelayProcess instance;
  return instance;
}

// A WebSocket client; every read gives up after a few seconds instead of hanging.
class Client {
 public:
  // A receive buffer of `receive_buffer` bytes when given, so that a client that stops reading
  // soon stalls the relay's writes.
  explicit Client(std::uint16_t port, std::optional<int> receive_buffer = std::nullopt) : socket_(io_) {
    tcp::endpoint relay_address(boost::asio::ip::make_address("127.0.0.1"), port);
    // The socket is opened by hand because the receive buffer has to be set before connecting: TCP
    // settles its window scaling while the connection is made.
    socket_.next_layer().open(tcp::v4());
    if (receive_buffer) socket_.next_layer().set_option(boost::asio::socket_base::receive_buffer_size(*receive_buffer));
    socket_.next_layer().connect(relay_address);
    socket_.handshake("127.0.0.1", "/ws");
    socket_.text(true);
  }

  void send_text(const std::string& text) { socket_.write(boost::asio::buffer(text)); }
  void send(const msg::Signal& signal) { send_text(signal::serialize_signal(signal)); }
  void ping() { socket_.ping({}); }

  // The next message, or nothing when the connection ended or stayed silent.
  std::optional<msg::Signal> receive() {
    auto read = read_frame();
    // Only silence and undecodable text are recorded as failures here. An ended connection just
    // gives nullopt, and the caller decides whether that was expected.
    if (read.timed_out) ADD_FAILURE() << "no message within the time limit";
    if (read.timed_out || read.error) return std::nullopt;
    auto decoded = signal::deserialize_signal(read.text);
    EXPECT_TRUE(decoded.has_value());
    if (!decoded) return std::nullopt;
    return *decoded;
  }

  // Takes exactly one message off the connection and requires it to be a T. On a mismatch the
  // failure is recorded but the test goes on with a default T, so later checks may fail as a
  // consequence of the first.
  template <class T>
  T expect() {
    auto next = receive();
    if (!next) {
      ADD_FAILURE() << "connection ended";
      return T{};
    }
    if (!std::holds_alternative<T>(*next)) {
      ADD_FAILURE() << "unexpected " << signal::serialize_signal(*next);
      return T{};
    }
    return std::get<T>(*next);
  }

  // True when the relay ends the connection without sending anything more.
  bool ends() {
    // A message that arrives instead is consumed and gives false, which is what lets ends_soon
    // call this twice to step over one last message. Five seconds of silence also give false.
    auto read = read_frame();
    return !read.timed_out && read.error;
  }

  // True when the relay ends the connection, perhaps after one last message.
  bool ends_soon() { return ends() || ends(); }

 private:
  // A read that timed out carries an error as well, that of its cancelled operation, so timed_out
  // has to be looked at before error can be taken to mean that the relay closed the connection.
  struct Frame {
    bool timed_out = false;
    boost::system::error_code error{};
    std::string text{};
  };

  // Runs one asynchronous read on the client's own io_context, since a blocking read would have no
  // time limit. Nothing else runs that context, so between reads the client handles no incoming
  // frames and answers no pings.
  Frame read_frame() {
    boost::beast::flat_buffer buffer;
    Frame frame;
    bool done = false;
    socket_.async_read(buffer, [&](boost::system::error_code error, std::size_t) {
      frame.error = error;
      done = true;
    });
    // An io_context that ran out of work stays stopped; without the restart the second read would
    // return at once and look like a timeout.
    io_.restart();
    // Returns as soon as the read completes, so the five seconds are spent only when nothing
    // comes.
    io_.run_for(std::chrono::seconds(5));
    if (!done) {
      frame.timed_out = true;
      // The handler refers to buffer, frame and done, which are locals. Cancelling and then
      // running the context until it is empty makes sure the handler has finished before they go
      // out of scope.
      socket_.next_layer().cancel();
      io_.restart();
      io_.run();
      return frame;
    }
    frame.text = boost::beast::buffers_to_string(buffer.data());
    return frame;
  }

  // Declared before socket_, which is built on it and has to be destroyed first.
  boost::asio::io_context io_;
  websocket::stream<tcp::socket> socket_;
};

// Makes the connection a host and reads the answer, so the next message the host receives is about
// its viewers.
std::string host_room(Client& host) {
  host.send(msg::Host{});
  return host.expect<msg::Hosting>().code;
}

// A host's room on `port` with one viewer in it, the host told of the viewer.
struct WatchedRoom {
  // Reads both notices of the join, so that a test starts with nothing left unread on either
  // connection and with the viewer surely seated.
  explicit WatchedRoom(std::uint16_t port) : host(port), code(host_room(host)), viewer(port) {
    viewer.send(msg::Join{.code = code, .watch_roster = false});
    viewer.expect<msg::StreamInfo>();
    host.expect<msg::ViewerJoined>();
  }
  // Members are initialised in this order: the host must be connected before code can ask it for a
  // room, and code must be known before the viewer joins.
  Client host;
  std::string code;
  Client viewer;
};

std::string lower_case(std::string text) {
  // std::tolower is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class RelayServe : public ::testing::Test {
 protected:
  // The first call starts the relay. A fatal failure in SetUp keeps the test body from running, so
  // a relay that did not start gives one clear message per test instead of a string of connection
  // errors.
  void SetUp() override { ASSERT_NE(relay().port(), 0) << "the relay did not start"; }
  std::uint16_t port() const { return relay().port(); }
  // The relay writes its lines from a thread of its own, so a line may follow the event it tells.
  static bool err_shows(const std::string& line) { return shows(&testing::RelayProcess::err, line); }
  static bool out_shows(const std::string& line) { return shows(&testing::RelayProcess::out, line); }
  // Looks through the chosen stream every 10 ms for up to five seconds. The line may stand
  // anywhere in the text so far, so this shows that it was written, not which connection caused
  // it.
  static bool shows(std::string (testing::RelayProcess::*stream)() const, const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((relay().*stream)().find(line) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
};

TEST_F(RelayServe, PairsAHostAndViewersAndRoutesNegotiation) {
  Client host(port());
  host.send(msg::Host{});
  const auto hosting = host.expect<msg::Hosting>();
  // The code's alphabet leaves out I, O, 0 and 1, which are easily mistaken for one another; the
  // hyphen splits six characters into two groups of three.
  EXPECT_TRUE(std::regex_match(hosting.code, std::regex("[A-HJ-NP-Z2-9]{3}-[A-HJ-NP-Z2-9]{3}"))) << hosting.code;
  ASSERT_TRUE(hosting.diagnostic_session);
  EXPECT_TRUE(std::regex_match(*hosting.diagnostic_session, std::regex("[0-9a-f]{32}")));

  Client first(port()), second(port());
  // Blanks around the code and lower-case letters must not matter, as a person may type or paste
  // it that way.
  first.send(msg::Join{.code = "  " + lower_case(hosting.code) + "\t", .watch_roster = false});
  const auto info = first.expect<msg::StreamInfo>();
  EXPECT_EQ(info.diagnostic_session, hosting.diagnostic_session);
  EXPECT_FALSE(info.host_name);  // an anonymous host
  // Read before the second viewer joins, so that this id certainly belongs to the first one. The
  // routing checks below rest on knowing which is which.
  const auto first_joined = host.expect<msg::ViewerJoined>();
  EXPECT_TRUE(std::regex_match(first_joined.peer, std::regex("[0-9a-f]{8}")));
  EXPECT_FALSE(first_joined.name);

  second.send(msg::Join{.code = hosting.code, .watch_roster = false});
  second.expect<msg::StreamInfo>();
  const auto second_joined = host.expect<msg::ViewerJoined>();
  EXPECT_NE(second_joined.peer, first_joined.peer);

  // A viewer cannot pose as another: the host learns the true sender.
  first.send(msg::Sdp{.peer = second_joined.peer, .kind = "offer", .sdp = "v=0"});
  EXPECT_EQ(host.expect<msg::Sdp>(), (msg::Sdp{.peer = first_joined.peer, .kind = "offer", .sdp = "v=0"}));
  // An empty peer is replaced by the sender's id just as a false one is, so a viewer need not know
  // its own id.
  second.send(msg::Ice{.peer = "", .mline = 3, .candidate = "candidate:1"});
  EXPECT_EQ(host.expect<msg::Ice>(), (msg::Ice{.peer = second_joined.peer, .mline = 3, .candidate = "candidate:1"}));

  // The host's messages go to the viewer they name and no other; unknown names are dropped.
  host.send(msg::Sdp{.peer = "00000000", .kind = "answer", .sdp = "lost"});
  host.send(msg::Ice{.peer = second_joined.peer, .mline = 0, .candidate = "c2"});
  host.send(msg::Sdp{.peer = first_joined.peer, .kind = "answer", .sdp = "v=1"});
  // Each viewer's first message after joining is the one addressed to it. Had the answer for the
  // unknown peer, or the other viewer's message, been delivered here, it would have been read
  // instead.
  EXPECT_EQ(second.expect<msg::Ice>().candidate, "c2");
  EXPECT_EQ(first.expect<msg::Sdp>(), (msg::Sdp{.peer = first_joined.peer, .kind = "answer", .sdp = "v=1"}));

  // A viewer's non-relay message never reaches the host.
  first.send(msg::ViewerLeft{.peer = second_joined.peer});
  // This message serves as a marker: it follows the ViewerLeft on the same connection, so when the
  // host reads it next, the one before it was dropped and is not merely late.
  first.send(msg::Ice{.peer = "", .mline = 1, .candidate = "after"});
  EXPECT_EQ(host.expect<msg::Ice>().candidate, "after");
}

TEST_F(RelayServe, RefusesUnknownCodesAndTheSeventeenthViewer) {
  Client host(port());
  const std::string code = host_room(host);

  Client stranger(port());
  std::string hyphenless = code;
  // Takes out the hyphen at index 3, turning ABC-DEF into ABCDEF. The error then shows what the
  // relay compares: letters in upper case, but no hyphen put back, so this is not the host's code.
  hyphenless.erase(3, 1);
  stranger.send(msg::Join{.code = lower_case(hyphenless), .watch_roster = false});
  EXPECT_EQ(stranger.expect<msg::Error>().message, "no stream with code " + hyphenless);

  std::vector<std::unique_ptr<Client>> viewers;
  for (int i = 0; i < 16; ++i) {
    viewers.push_back(std::make_unique<Client>(port()));
    viewers.back()->send(msg::Join{.code = code, .watch_roster = false});
    // Waiting for the answer confirms that the seat is taken, so the stranger's attempt below
    // meets sixteen seated viewers and not joins still under way.
    viewers.back()->expect<msg::StreamInfo>();
  }
  stranger.send(msg::Join{.code = code, .watch_roster = false});
  EXPECT_EQ(stranger.expect<msg::Error>().message, "stream is full");

  // A seat that frees up can be taken; the refused connection may try again.
  for (int i = 0; i < 16; ++i) host.expect<msg::ViewerJoined>();
  viewers.pop_back();
  // The sixteen join notices were read above, so the departure is the host's next message. Waiting
  // for it also makes sure the seat is free before the stranger tries again.
  EXPECT_FALSE(host.expect<msg::ViewerLeft>().peer.empty());
  stranger.send(msg::Join{.code = code, .watch_roster = false});
  stranger.expect<msg::StreamInfo>();
}

TEST_F(RelayServe, AHostLeavingEndsTheStreamForItsViewers) {
  auto host = std::make_unique<Client>(port());
  const std::string code = host_room(*host);
  Client first(port()), second(port());
  for (Client* viewer : {&first, &second}) {
    viewer->send(msg::Join{.code = code, .watch_roster = false});
    viewer->expect<msg::StreamInfo>();
  }
  // Destroying the client closes the TCP connection without a WebSocket close frame, as a crashed
  // host would. The relay has to treat that as leaving.
  host.reset();
  EXPECT_EQ(first.expect<msg::Error>().message, "The stream ended");
  EXPECT_EQ(second.expect<msg::Error>().message, "The stream ended");

  Client late(port());
  late.send(msg::Join{.code = code, .watch_roster = false});
  // The viewers have already been told of the end, and from then on the code must be unknown, not
  // lead to an empty room.
  EXPECT_EQ(late.expect<msg::Error>().message, "no stream with code " + code);
  EXPECT_TRUE(out_shows("[signal] room closed\n")) << relay().out();
}

TEST_F(RelayServe, TheTwoHundredFiftySeventhMessageInAWindowEndsTheConnection) {
  Client client(port());
  // Sent without a role, this message gets no answer and does not end the connection, so it uses
  // up the message count without any reply to read.
  const std::string ignored = signal::serialize_signal(msg::ShareViewerProfile{.enabled = true});
  // Sent without waiting in between, so that they fall into one window: 255 of these and the join
  // make 256.
  for (int i = 0; i < 255; ++i) client.send_text(ignored);
  client.send(msg::Join{.code = "NONE", .watch_roster = false});  // the 256th still gets its answer
  EXPECT_EQ(client.expect<msg::Error>().message, "no stream with code NONE");
  // The 257th message. The answer to the join has been read, so the end seen next was caused by
  // this one.
  client.send_text(ignored);
  EXPECT_TRUE(client.ends());
  EXPECT_TRUE(err_shows("[signal] peer disconnected: signalling rate limit exceeded\n")) << relay().err();
}

TEST_F(RelayServe, ViewersWhoAskSeeTheOtherWatchers) {
  Client host(port());
  const std::string code = host_room(host);
  Client watcher(port());
  watcher.send(msg::Join{.code = code, .watch_roster = true});
  watcher.expect<msg::StreamInfo>();  // queued answers come before the roster
  // Watchers are not listed in their own roster, so the only viewer in a room sees an empty one.
  EXPECT_EQ(watcher.expect<msg::WatchRosterMessage>().roster, signal::WatchRoster{});

  auto other = std::make_unique<Client>(port());
  other->send(msg::Join{.code = code, .watch_roster = false});
  other->expect<msg::StreamInfo>();
  // The other viewer did not ask for the roster but still counts in it. Being anonymous, it
  // appears as an entry without a value: others has a size of one, not zero.
  const signal::WatchRoster with_other{.others = {std::nullopt}, .can_share_profile = false, .sharing_profile = false};
  EXPECT_EQ(watcher.expect<msg::WatchRosterMessage>().roster, with_other);
  other.reset();
  EXPECT_EQ(watcher.expect<msg::WatchRosterMessage>().roster, signal::WatchRoster{});
}

TEST_F(RelayServe, ProtocolMistakes) {
  Client client(port());
  // The join's error is the first thing read afterwards, which shows that the unknown session
  // brought neither an answer nor an end to the connection.
  client.send(msg::Authenticate{.session = "unknown-token"});  // no answer, still anonymous
  client.send_text("{\"type\":\"join\",\"code\":\"X\"}\n");  // trailing white space is fine
  EXPECT_EQ(client.expect<msg::Error>().message, "no stream with code X");
  // A second JSON value behind the first makes the message unreadable. That is answered and the
  // connection lives on, whereas the Ice sent next, before any room was joined, ends it.
  client.send_text("{\"type\":\"join\",\"code\":\"X\"} {}");
  EXPECT_TRUE(client.expect<msg::Error>().message.starts_with("bad message: "));
  client.send(msg::Ice{.peer = "", .mline = 0, .candidate = "early"});
  EXPECT_TRUE(client.ends());

  Client host(port());
  host_room(host);
  host.send(msg::Join{.code = "X", .watch_roster = false});
  EXPECT_TRUE(host.ends());
  EXPECT_TRUE(err_shows("[signal] peer disconnected: message before joining a room\n")) << relay().err();
  EXPECT_TRUE(err_shows("[signal] peer disconnected: peer attempted to change signalling role\n")) << relay().err();
}

// A join whose whole text is `size` bytes long.
std::string join_of_size(std::size_t size) {
  const std::string head = "{\"type\":\"join\",\"code\":\"", tail = "\"}";
  // The head takes 23 bytes and the tail 2, so a size of 65,536 gives 65,511 letters Q. The
  // subtraction is unsigned, so size must be at least 25.
  return head + std::string(size - head.size() - tail.size(), 'Q') + tail;
}

TEST_F(RelayServe, MessagesAreLimitedTo64KiB) {
  Client client(port());
  // Exactly 64 * 1024 bytes are still read and answered; one byte more ends the connection without
  // an error message.
  client.send_text(join_of_size(65'536));
  EXPECT_TRUE(client.expect<msg::Error>().message.starts_with("no stream with code QQQ"));
  client.send_text(join_of_size(65'537));
  EXPECT_TRUE(client.ends());
}

TEST_F(RelayServe, AnAddressInUseIsReportedAfterTheStartUpLines) {
  // The shared relay is listening on this port, so the second process is bound to fail there and
  // exits by itself instead of serving until the time limit.
  const std::string addr = "127.0.0.1:" + std::to_string(port());
  auto run = testing::run_process({testing::built_program("tandor"), "serve", "--addr", addr}, 
                               {.env = {{"DISCORD_CLIENT_ID", std::nullopt}, {"TANDOR_TABLE_ACCOUNT", std::nullopt},
                                        {"TANDOR_TRUSTED_PROXIES", std::nullopt},
                                        {"TANDOR_DIAGNOSTICS_CONTAINER", std::nullopt}},
                                .timeout_seconds = 20});
  EXPECT_EQ(run.exit_code, 1);
  // Compared as a whole, so both the order and the number of the start-up lines are fixed: a new
  // line in the relay's output has to be added here too.
  EXPECT_EQ(run.out,
            "Discord login: not configured (set DISCORD_CLIENT_ID/SECRET/REDIRECT_URI)\n"
            "Sessions: in memory only, a restart signs everyone out (set TANDOR_TABLE_ACCOUNT/KEY/NAME)\n"
            "Reports: not stored, every upload fails (set TANDOR_DIAGNOSTICS_CONTAINER and TANDOR_TABLE_ACCOUNT/KEY)\n"
            "Trusted proxies: none, a client's address is its connection's (set TANDOR_TRUSTED_PROXIES behind a proxy)\n");
  // What follows the colon is the system's own wording, so only the part before it is checked.
  EXPECT_TRUE(run.err.starts_with("Error: could not bind " + addr + ": ")) << run.err;
}

// The lines say what the settings were taken to mean; a proxy setting that cannot be read stops
// the relay before it listens. (The port is taken, so a relay that starts ends at once.)
TEST_F(RelayServe, TheStartUpLinesSayWhoIsTrustedAndWhereReportsGo) {
  using Env = std::map<std::string, std::optional<std::string>>;
  const Env account{{"TANDOR_TABLE_ACCOUNT", "tandorstore"}, {"TANDOR_TABLE_KEY", "a2V5"}, {"TANDOR_TABLE_NAME", std::nullopt}};
  struct Case {
    Env env;
    std::string line;  // in standard output, or the Error line
  } cases[] = {
      {{{"TANDOR_TRUSTED_PROXIES", " 127.0.0.1, ::1 ,10.1.2.3/8,fd00::1/64,::ffff:192.168.0.0/112"}},
       "Trusted proxies: 127.0.0.1, ::1, 10.0.0.0/8, fd00::/64, 192.168.0.0/16 (their X-Forwarded-For or X-Real-IP "
       "names the client)\n"},
      {{{"TANDOR_TRUSTED_PROXIES", ""}}, "Trusted proxies: none, a client's address is its connection's"},
      {{{"TANDOR_TRUSTED_PROXIES", "127.0.0.1,"}},
       "Error: TANDOR_TRUSTED_PROXIES: \"\" is not an IP address or a CIDR block (such as 127.0.0.1 or 10.0.0.0/8)\n"},
      {{{"TANDOR_TRUSTED_PROXIES", "10.0.0.0/33"}}, "Error: TANDOR_TRUSTED_PROXIES: \"10.0.0.0/33\" is not an IP"},
      {{{"TANDOR_TRUSTED_PROXIES", "proxy.lan"}}, "Error: TANDOR_TRUSTED_PROXIES: \"proxy.lan\" is not an IP"},
      {{{"TANDOR_DIAGNOSTICS_CONTAINER", "reports"}}, "Reports: stored in blob container reports\n"},
      {{{"TANDOR_DIAGNOSTICS_CONTAINER", "Reports"}}, "Reports: not stored, every upload fails (TANDOR_DIAGNOSTICS_CONTAINER,"},
  };
  const std::string addr = "127.0.0.1:" + std::to_string(port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Env env = account;
    // insert only adds names that are absent, so these are defaults, and the assignment below then
    // puts the case's own value over them.
    env.insert({"TANDOR_TRUSTED_PROXIES", std::nullopt});
    env.insert({"TANDOR_DIAGNOSTICS_CONTAINER", std::nullopt});
    for (const auto& [name, value] : c.env) env[name] = value;
    auto run = testing::run_process({testing::built_program("tandor"), "serve", "--addr", addr},
                                    {.env = env, .timeout_seconds = 20});
    EXPECT_EQ(run.exit_code, 1);
    if (c.line.starts_with("Error: ")) {
      EXPECT_TRUE(run.err.starts_with(c.line)) << run.err;
      // A bad proxy setting must stop the relay before it says whom it trusts. In the other cases
      // the bind error shows that start-up got past the settings.
      EXPECT_EQ(run.out.find("Trusted proxies"), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
      EXPECT_TRUE(run.err.starts_with("Error: could not bind ")) << run.err;
    }
  }
}

// The killed relay's side of an open connection lingers (FIN_WAIT, then TIME_WAIT, for up to a
// minute); a supervisor's restart must still bind at once.
TEST(RelayRestart, AKilledRelayWithConnectionsOpenListensOnItsPortAgainAtOnce) {
  // A process of its own, since killing the shared relay would break the tests that run after this
  // one.
  testing::RelayProcess own;
  ASSERT_NE(own.port(), 0);
  // Two open connections at the moment of the kill are what leaves lingering sockets on the port;
  // without them the restart would prove little.
  WatchedRoom room(own.port());

  ASSERT_TRUE(own.restart()) << own.err();
  EXPECT_TRUE(room.host.ends());
  Client again(own.port());
  // Being given a room shows that the new process serves its clients and does not merely hold the
  // port.
  EXPECT_FALSE(host_room(again).empty());
}

using testing::http_exchange;

TEST_F(RelayServe, PlainRoutes) {
  struct Case {
    std::string method, target;
    int status;
    std::string body;
    std::string content_type;  // empty: none
    std::string allow;         // empty: none
  };
  const std::string text = "text/plain; charset=utf-8";
  // A known path with the wrong method gives 405 and names the methods allowed, an unknown path
  // gives 404. Queries are ignored in matching, but letter case and a trailing slash count, so
  // /HEALTH and /health/ are unknown.
  const Case cases[] = {
      {"GET", "/", 200, "tandor relay", text, ""},
      {"GET", "/?any=query", 200, "tandor relay", text, ""},
      {"GET", "/health", 200, "ok", text, ""},
      {"HEAD", "/health", 200, "", text, ""},
      {"GET", "/health/", 404, "", "", ""},
      {"GET", "/HEALTH", 404, "", "", ""},
      {"POST", "/health", 405, "", "", "GET,HEAD"},
      {"PUT", "/friends", 405, "", "", "GET,HEAD,POST"},
      {"GET", "/diagnostics", 405, "", "", "POST"},
      {"HEAD", "/ws", 405, "", text, ""},  // the handler refuses it; HEAD drops its text
      {"GET", "/auth/start", 503, "Discord login is not configured on this relay", text, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto answer = http_exchange(port(), c.method + " " + c.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << answer.head;
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(testing::header_value(answer.head, "Content-Type"), c.content_type);
    EXPECT_EQ(testing::header_value(answer.head, "Allow"), c.allow);
  }
  // HEAD keeps the length its GET would have.
  auto head = http_exchange(port(), "HEAD /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // The length of "ok". The table above has already shown that the body itself is left out.
  EXPECT_EQ(testing::header_value(head.head, "Content-Length"), "2");
}

TEST_F(RelayServe, WebSocketHandshakeChecks) {
  struct Case {
    std::string headers;
    int status;
    std::string body;
  };
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  // Each refused case spoils a single header and leaves the others right, so the text of the
  // answer must name exactly that header.
  const Case cases[] = {
      {"Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n" + key, 400, "Connection header did not include 'upgrade'"},
      {"Connection: Upgrade\r\nUpgrade: h2c\r\nSec-WebSocket-Version: 13\r\n" + key, 400,
       "`Upgrade` header did not include 'websocket'"},
      {"Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 8\r\n" + key, 400,
       "`Sec-WebSocket-Version` header did not include '13'"},
      {"Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n", 400,
       "`Sec-WebSocket-Key` header missing"},
      // keep-alive before Upgrade, mixed-case WebSocket and an offered protocol all pass
      {"Connection: keep-alive, Upgrade\r\nUpgrade: WebSocket\r\nSec-WebSocket-Version: 13\r\n"
       "Sec-WebSocket-Protocol: chat\r\n" + key,
       101, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    auto answer = http_exchange(port(), "GET /ws HTTP/1.1\r\nHost: x\r\n" + c.headers + "\r\n");
    EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << answer.head;
    if (c.status == 101) {
      // The WebSocket standard derives this value from the request's key with SHA-1 and Base64, so
      // it has to change whenever the key above does.
      EXPECT_EQ(testing::header_value(answer.head, "Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
      // The relay picks none of the offered protocols. Naming one that it does not speak would
      // mislead the client, and a missing header reads as "" here.
      EXPECT_EQ(testing::header_value(answer.head, "Sec-WebSocket-Protocol"), "");
    } else {
      EXPECT_EQ(answer.body, c.body);
    }
  }
}

// Ends with the blank line that completes the request, so anything appended to it is already
// WebSocket data.
const std::string kUpgrade =
    "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

// A socket upgraded to a WebSocket and then left open and silent; -1 when the upgrade failed.
int hold_websocket(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Limits each read to five seconds, so a relay that never answers makes the loop below stop
  // instead of hanging the test.
  timeval limit{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return ::close(fd), -1;
  testing::write_all(fd, kUpgrade);
  std::string head;
  // The head is read byte by byte so that nothing behind its blank line is taken off the socket.
  char c = 0;
  while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) head += c;
  // On success the descriptor passes to the caller, who has to close it; on failure it is closed
  // here.
  if (!head.starts_with("HTTP/1.1 101 ")) return ::close(fd), -1;
  return fd;
}

TEST(RelayLimits, The513thWebSocketGets503AndAFreedPlaceIsTakenAgain) {
  // The limit counts the connections of a whole process, so the shared relay, where other tests
  // may have sockets open, would not give exact numbers.
  testing::RelayProcess own;
  ASSERT_NE(own.port(), 0);
  std::vector<int> held;
  for (int i = 0; i < 512; ++i) {
    held.push_back(hold_websocket(own.port()));
    ASSERT_GE(held.back(), 0) << "socket " << i + 1 << " was refused";
  }
  // The refusal is a plain HTTP answer that comes at once; the request is not kept waiting for a
  // place.
  auto refused = http_exchange(own.port(), kUpgrade);
  EXPECT_TRUE(refused.head.starts_with("HTTP/1.1 503 ")) << refused.head;
  EXPECT_EQ(refused.body, "");

  ::close(held.back());
  held.pop_back();
  int again = -1;
  // The relay learns of the close only a little later, so a first refusal is no failure. A hundred
  // attempts 20 ms apart give it about two seconds.
  for (int attempt = 0; attempt < 100 && again < 0; ++attempt) {
    again = hold_websocket(own.port());
    if (again < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(again, 0) << "the freed place was not given out again";
  if (again >= 0) held.push_back(again);
  for (int fd : held) ::close(fd);
}

// Takes name=value pairs separated by commas and shortens the relay's limits for one process, so
// that deadlines can be reached within a test. The tests count its times in milliseconds.
testing::RelayProcess::Environment limits(const std::string& names) { return {{"TANDOR_RELAY_LIMITS", names}}; }

TEST(RelaySocketDeadlines, ASocketThatNeitherHostsNorJoinsIsClosed) {
  testing::RelayProcess own(limits("without_role=300"));
  ASSERT_NE(own.port(), 0);
  Client idle(own.port());
  Client host(own.port());
  const std::string code = host_room(host);
  // Waits until the relay closes the idle connection, which has sent nothing since its handshake.
  EXPECT_TRUE(idle.ends());
  // The host connected after the idle client, so its own 300 ms may not be over yet. Another 400
  // ms take it past the limit for certain.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  Client viewer(own.port());
  viewer.send(msg::Join{.code = code, .watch_roster = false});
  viewer.expect<msg::StreamInfo>();  // the host, past the limit, still holds its room
  EXPECT_NE(own.err().find("[signal] peer disconnected: neither hosted nor joined within the time limit\n"),
            std::string::npos);
}

TEST(RelaySocketDeadlines, PingsKeepAHostLiveAndASilentHostLeavesItsRoom) {
  testing::RelayProcess own(limits("silence=500"));
  ASSERT_NE(own.port(), 0);
  Client host(own.port());
  const std::string code = host_room(host);
  // Ten pings 150 ms apart last 1,500 ms, three times the silence limit, while each single gap
  // stays well below 500 ms. Only the pings can have kept the room open.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    host.ping();
  }
  Client early(own.port());
  early.send(msg::Join{.code = code, .watch_roster = false});
  early.expect<msg::StreamInfo>();

  // The host is now silent for longer than 500 ms. It is not reading either, so it does not even
  // answer pings in that time.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  Client late(own.port());
  late.send(msg::Join{.code = code, .watch_roster = false});
  EXPECT_EQ(late.expect<msg::Error>().message, "no stream with code " + code);
  // The notice of the early viewer has been waiting unread since its join and must be taken off
  // before the end of the connection can be seen.
  host.expect<msg::ViewerJoined>();
  EXPECT_TRUE(host.ends());
}

// A viewer that stops reading while its host sends it ~3.8 MB in 60 messages, under the
// 64-message bound: only the write deadline or the byte bound can end it.
void stall_a_viewer(Client& host, std::uint16_t port) {
  const std::string code = host_room(host);
  // The small buffer fills after a few kilobytes, and since this client does not read again, the
  // relay's writes to it soon stall.
  Client viewer(port, 4096);
  viewer.send(msg::Join{.code = code, .watch_roster = false});
  viewer.expect<msg::StreamInfo>();
  const std::string peer = host.expect<msg::ViewerJoined>().peer;
  // Each text of 64,000 bytes leaves room for the JSON around it within the 65,536 allowed, and 60
  // messages stay within the host's 256 per window, so the host itself breaks no limit.
  for (int i = 0; i < 60; ++i) host.send(msg::Sdp{.peer = peer, .kind = "offer", .sdp = std::string(64'000, 'v')});
  // The viewer object is still alive and its socket open, so this notice can only come from the
  // relay having ended the connection.
  EXPECT_EQ(host.expect<msg::ViewerLeft>().peer, peer);
}

TEST(RelaySocketDeadlines, AWriteThatTakesTooLongEndsTheViewer) {
  // The byte bound is set far above the 3.84 MB sent, which leaves the 300 ms write deadline as
  // the only limit that can end the viewer.
  testing::RelayProcess own(limits("message_write=300,outgoing_bytes=100000000"));
  ASSERT_NE(own.port(), 0);
  Client host(own.port());
  stall_a_viewer(host, own.port());
}

TEST(RelaySocketDeadlines, AQueueFullInBytesEndsTheViewer) {
  // Four waiting messages, 256,000 bytes, already go over this bound, and the helper sends 60.
  testing::RelayProcess own(limits("outgoing_bytes=200000"));
  ASSERT_NE(own.port(), 0);
  Client host(own.port());
  stall_a_viewer(host, own.port());
}

TEST(RelayGuessing, FailedJoinsEndTheConnectionAndAreLimitedPerAddress) {
  testing::RelayProcess own(
      limits("failed_joins_per_connection=3,failed_joins_per_address=5,failed_join_window=1500"));
  ASSERT_NE(own.port(), 0);
  Client host(own.port());
  const std::string code = host_room(host);

  Client first(own.port());
  for (const char* guess : {"AAA-AAA", "BBB-BBB"}) {
    first.send(msg::Join{.code = guess, .watch_roster = false});
    EXPECT_EQ(first.expect<msg::Error>().message, std::string("no stream with code ") + guess);
  }
  // The third failure reaches the limit for one connection. An error may still arrive before the
  // end, which is why ends_soon is used.
  first.send(msg::Join{.code = "CCC-CCC", .watch_roster = false});
  EXPECT_TRUE(first.ends_soon());

  Client second(own.port());
  // Two more failures bring the address from three to five, its limit, while this connection stays
  // one short of its own.
  for (int i = 0; i < 2; ++i) {
    second.send(msg::Join{.code = "DDD-DDD", .watch_roster = false});
    second.expect<msg::Error>();
  }
  // Five failures from this address: even the right code is refused, unseen.
  Client third(own.port());
  third.send(msg::Join{.code = code, .watch_roster = false});
  EXPECT_EQ(third.expect<msg::Error>().message, "too many failed joins, try again later");
  // The code is right, but a join refused because of the address still counts as a failure of this
  // connection, bringing it from two to three.
  second.send(msg::Join{.code = code, .watch_roster = false});
  EXPECT_TRUE(second.ends_soon()) << "its third failure";

  // Longer than the 1,500 ms window, after which the earlier failures no longer count against the
  // address and the right code works again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  Client after(own.port());
  after.send(msg::Join{.code = code, .watch_roster = false});
  after.expect<msg::StreamInfo>();
  EXPECT_NE(own.err().find("[signal] peer disconnected: too many failed joins\n"), std::string::npos);
}

// Real minutes: the line for the minute in which a room was open appears at its end.
TEST(RelayUsage, ALineFollowsEachMinuteWithTheRoomsAndViewersOfIt) {
  testing::RelayProcess own(testing::RelayProcess::Environment{{"TANDOR_USAGE_LOGS", "1"}});
  ASSERT_NE(own.port(), 0);
  WatchedRoom room(own.port());

  // The groups are start, end, room time and viewer time. The counts of exactly one start and one
  // join tie the match to the minute in which the room was opened and joined, not to a later one.
  const std::regex line(
      "\\[tandor_usage_v1\\] \\{\"start_ms\":(\\d+),\"end_ms\":(\\d+),\"room_ms\":(\\d+),\"viewer_ms\":(\\d+),"
      "\"watched_room_ms\":\\d+,\"streams_started\":1,\"viewer_joins\":1,\"peak_rooms\":1,\"peak_viewers\":1\\}\n");
  std::smatch found;
  // A minute may have only just begun when the room opens, so the wait covers a full one and ten
  // seconds more.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(70);
  // The match results hold iterators into this string, so it lives outside the loop and must not
  // change once a match is found.
  std::string out;
  while (std::chrono::steady_clock::now() < deadline) {
    out = own.out();
    if (std::regex_search(out, found, line)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(found.empty()) << out;
  const auto start = std::stoull(found[1]), end = std::stoull(found[2]);
  // Lines end on a whole minute of the clock. The first stretch may be shorter than 60,000 ms,
  // since the relay can start in the middle of a minute.
  EXPECT_EQ(end % 60000, 0u);
  EXPECT_LE(end - start, 60000u);
  EXPECT_GT(std::stoull(found[3]), 0u) << "a room was open for part of the minute";
  EXPECT_GT(std::stoull(found[4]), 0u);
  EXPECT_LE(std::stoull(found[4]), std::stoull(found[3])) << "the one viewer joined after the room opened";
}

// One masked client text frame of a short message.
std::string client_frame(const std::string& text) {
  // 0x81 marks a final text frame, and 0x80 in the second byte says that a mask follows. The
  // length has to fit in the other seven bits and be at most 125, as 126 and 127 announce longer
  // length fields.
  std::string frame{'\x81', static_cast<char>(0x80 | text.size())};
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  frame.append(mask, 4);
  // The four mask bytes are used in turn: a leading '{', 0x7b, goes out as 0x7b ^ 0x11 = 0x6a, and
  // the fifth byte uses 0x11 again. The WebSocket protocol requires clients to mask.
  for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
  return frame;
}

// The text of the next unmasked server frame of under 64 KiB; empty when none came.
std::string server_text(int fd) {
  const std::string start = testing::read_exactly(fd, 2);
  if (start.size() < 2) return "";
  // The low seven bits hold the length itself up to 125; 126 means that the next two bytes hold
  // it.
  std::size_t length = static_cast<unsigned char>(start[1]) & 0x7f;
  if (length == 126) {
    const std::string extended = testing::read_exactly(fd, 2);
    if (extended.size() < 2) return "";
    // High byte first: 0x01 0x2c gives 256 + 44 = 300. Without the casts a byte of 0x80 or more
    // could turn negative and spoil the sum.
    length = static_cast<std::size_t>(static_cast<unsigned char>(extended[0])) << 8 | static_cast<unsigned char>(extended[1]);
  }
  return testing::read_exactly(fd, length);
}

// The counterpart of Client::expect for plain descriptors. A frame that does not come within the
// socket's time limit arrives as empty text and is reported like a wrong message.
template <class T>
T next_signal(int fd) {
  auto decoded = signal::deserialize_signal(server_text(fd));
  if (!decoded || !std::holds_alternative<T>(*decoded)) {
    ADD_FAILURE() << "not the message expected";
    return T{};
  }
  return std::get<T>(*decoded);
}

// Connects without sending anything, so the test decides which bytes go out together. Reads give
// up after five seconds; the caller closes the descriptor, and -1 means that the connection
// failed.
int raw_connection(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return ::close(fd), -1;
  return fd;
}

TEST_F(RelayServe, AMessageSentRightBehindTheUpgradeRequestIsRead) {
  const int fd = raw_connection(port());
  ASSERT_GE(fd, 0);
  // Request and first frame go out in one write, so the relay may read both while it is still
  // parsing HTTP. Bytes read past the request have to be handed on to the WebSocket side, or the
  // host would wait in vain.
  testing::write_all(fd, kUpgrade + client_frame(signal::serialize_signal(msg::Host{})));
  EXPECT_TRUE(testing::read_http_head(fd).starts_with("HTTP/1.1 101 "));
  const auto answer = signal::deserialize_signal(server_text(fd));
  EXPECT_TRUE(answer && std::holds_alternative<msg::Hosting>(*answer)) << "the message was lost";
  ::close(fd);
}

TEST_F(RelayServe, AValidHandshakeWithoutHostIsUpgraded) {
  // HTTP/1.1 asks for a Host header, but the relay upgrades a handshake that is complete in its
  // WebSocket headers without one.
  auto answer = http_exchange(port(),
                              "GET /ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                              "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 101 ")) << answer.head << answer.body;
  EXPECT_EQ(answer.header("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// A relayed message does not wait for the previous one's acknowledgement: a client's delayed
// acknowledgement would otherwise hold every second message of a burst for tens of milliseconds.
// The test's own sockets send at once, so that only the relay's side is measured.
TEST_F(RelayServe, RelayedMessagesAreNotHeldBackByTheirPredecessors) {
  const int host = raw_connection(port()), viewer = raw_connection(port());
  ASSERT_GE(host, 0);
  ASSERT_GE(viewer, 0);
  const int on = 1;
  // Turns off Nagle's algorithm, which holds back a small segment while an earlier one is
  // unacknowledged.
  for (int fd : {host, viewer}) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  testing::write_all(host, kUpgrade);
  ASSERT_TRUE(testing::read_http_head(host).starts_with("HTTP/1.1 101 "));
  testing::write_all(host, client_frame(signal::serialize_signal(msg::Host{})));
  const std::string code = next_signal<msg::Hosting>(host).code;
  testing::write_all(viewer, kUpgrade);
  ASSERT_TRUE(testing::read_http_head(viewer).starts_with("HTTP/1.1 101 "));
  testing::write_all(viewer, client_frame(signal::serialize_signal(msg::Join{.code = code, .watch_roster = false})));
  next_signal<msg::StreamInfo>(viewer);
  const std::string viewer_id = next_signal<msg::ViewerJoined>(host).peer;

  const std::string first = client_frame(signal::serialize_signal(msg::Ice{.peer = "", .mline = 0, .candidate = "a"}));
  const std::string second = client_frame(signal::serialize_signal(msg::Ice{.peer = "", .mline = 0, .candidate = "b"}));
  // The host has to name the viewer for its message to be delivered, while the viewer's own
  // messages may leave peer empty.
  const std::string reply = client_frame(signal::serialize_signal(msg::Ice{.peer = viewer_id, .mline = 0, .candidate = "c"}));
  std::vector<std::chrono::steady_clock::duration> gaps;
  // The host answers each pair, as in a real negotiation; its end then acknowledges late.
  for (int round = 0; round < 40; ++round) {
    testing::write_all(viewer, first);
    next_signal<msg::Ice>(host);
    // Timing starts when the first message has arrived, so the gap covers the pause below and the
    // passage of the second message alone.
    const auto first_seen = std::chrono::steady_clock::now();
    // Keeps the two messages from travelling as one, yet is short enough for the first to be still
    // unacknowledged when the second is relayed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    testing::write_all(viewer, second);
    next_signal<msg::Ice>(host);
    gaps.push_back(std::chrono::steady_clock::now() - first_seen);
    testing::write_all(host, reply);
    next_signal<msg::Ice>(viewer);
  }
  std::sort(gaps.begin(), gaps.end());
  // With 40 gaps sorted this is the one at index 20, so a few rounds slowed by a busy machine do
  // not decide the result.
  const auto median = std::chrono::duration_cast<std::chrono::milliseconds>(gaps[gaps.size() / 2]);
  // The bound lies well above the 2 ms pause and below the tens of milliseconds that a delayed
  // acknowledgement would add.
  EXPECT_LT(median.count(), 15) << "median " << median.count() << " ms";
  ::close(host);
  ::close(viewer);
}

}  // namespace
}  // namespace tandor::relay
