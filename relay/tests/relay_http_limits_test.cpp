// The real `tandor serve` against clients that hold connections without finishing what they
// started: idle and trickling connections meet their deadlines, the connection cap closes
// newcomers at once, the descriptor limit is raised or reported, and answers sent over an unread or
// late body reach the client.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/relay_process.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/tcp_test_server.hpp"

namespace tandor::relay {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A plain TCP connection to the relay, from `source` (any 127.x address is ours on loopback).
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port, const char* source = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A relay that stopped accepting leaves connects waiting for minutes: give up after two seconds.
    timeval limit{.tv_sec = 2, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  bool send(const std::string& bytes) { return testing::write_all(fd_, bytes); }

  // Everything until the relay closes the connection; nothing when it stays open past `limit`.
  std::optional<std::string> read_until_closed(std::chrono::milliseconds limit) {
    std::string all;
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return all;
      all.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

testing::RelayProcess relay_with(const std::string& limits, testing::RelayProcess::Environment more = {}) {
  more["TANDOR_RELAY_LIMITS"] = limits;
  return testing::RelayProcess(more);
}

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

bool health_answers(std::uint16_t port) {
  return testing::http_exchange(port, "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").status == 200;
}

TEST(RelayHttpDeadlines, IdleAndTricklingConnectionsAreClosed) {
  auto relay = relay_with("idle_keep_alive=300,request_head=600");
  ASSERT_NE(relay.port(), 0);

  // Silent from the start.
  RawConnection silent(relay.port());
  auto start = Clock::now();
  EXPECT_EQ(silent.read_until_closed(3s), "");
  EXPECT_LT(Clock::now() - start, 1500ms);

  // Silent after one answer on a kept-alive connection.
  RawConnection kept(relay.port());
  ASSERT_TRUE(kept.send(kHealth));
  auto after_answer = kept.read_until_closed(3s);
  ASSERT_TRUE(after_answer);
  EXPECT_TRUE(after_answer->starts_with("HTTP/1.1 200 ")) << *after_answer;

  // A head that arrives a byte at a time is cut off by the head's deadline, not the idle one.
  RawConnection trickle(relay.port());
  ASSERT_TRUE(trickle.send("GET /health HTTP/1.1\r\n"));
  start = Clock::now();
  std::thread dribble([&] {
    for (int i = 0; i < 30 && trickle.send("X"); ++i) std::this_thread::sleep_for(100ms);
  });
  auto cut = trickle.read_until_closed(5s);
  dribble.join();
  EXPECT_EQ(cut, "");
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_GT(Clock::now() - start, 400ms) << "closed by the idle deadline instead";
  EXPECT_TRUE(health_answers(relay.port()));
}

TEST(RelaySockets, AcceptedConnectionsProbeAQuietPeer) {
  auto relay = relay_with("keep_alive_idle=1000,keep_alive_interval=1000");
  ASSERT_NE(relay.port(), 0);
  RawConnection quiet(relay.port());
  ASSERT_TRUE(quiet.connected());
  std::this_thread::sleep_for(100ms);
  // The relay's end of the connection, as the kernel shows it: its timer is the keep-alive's.
  auto shown = testing::run_process({"/usr/bin/ss", "-tnoH", "state", "established", "sport", "=",
                                     ":" + std::to_string(relay.port())});
  EXPECT_NE(shown.out.find("timer:(keepalive,"), std::string::npos) << shown.out << shown.err;
}

TEST(RelayHttpDeadlines, PastTheConnectionCapNewcomersAreClosedAtOnce) {
  auto relay = relay_with("max_connections=4");
  ASSERT_NE(relay.port(), 0);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawConnection>(relay.port()));
    ASSERT_TRUE(held.back()->send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  // Each of the four has its answer and stays open.
  for (auto& connection : held) EXPECT_FALSE(connection->read_until_closed(300ms));

  RawConnection newcomer(relay.port());
  ASSERT_TRUE(newcomer.connected());
  newcomer.send(kHealth);
  const auto start = Clock::now();
  EXPECT_EQ(newcomer.read_until_closed(3s), "");
  EXPECT_LT(Clock::now() - start, 1s);

  held.pop_back();
  bool answered = false;
  for (int attempt = 0; attempt < 50 && !answered; ++attempt) {
    answered = health_answers(relay.port());
    if (!answered) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(answered) << "a freed place was not given out again";
}

// Changes this process's soft descriptor limit until the end of the scope; children started
// meanwhile keep the lowered one.
class LoweredDescriptorLimit {
 public:
  explicit LoweredDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~LoweredDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(RelayDescriptors, TheSoftLimitIsRaisedToTheHardOne) {
  std::optional<testing::RelayProcess> relay;
  {
    LoweredDescriptorLimit low(128);
    relay.emplace();
  }
  ASSERT_NE(relay->port(), 0);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 300; ++i) {
    held.push_back(std::make_unique<RawConnection>(relay->port()));
    ASSERT_TRUE(held.back()->connected()) << "connection " << i + 1 << " was never accepted";
  }
  const auto start = Clock::now();
  EXPECT_TRUE(health_answers(relay->port())) << "300 idle connections used up the relay's descriptors";
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(relay->err().find("descriptor limit"), std::string::npos) << relay->err();
}

TEST(RelayDescriptors, StartUpSaysWhenTheLimitsCannotBeMet) {
  struct Case {
    std::vector<std::string> prefix;
    std::string limits;
    std::string line;
  };
  const Case cases[] = {
      {{"/usr/bin/prlimit", "--nofile=512:512"},
       "",
       "[relay] the descriptor limit is 512, below the 4352 that 4096 connections need; serving at most 256 "
       "connections\n"},
      {{}, "silence=0", "[relay] TANDOR_RELAY_LIMITS: silence needs a whole number above 0; the default limits apply\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> argv = c.prefix;
    for (std::string arg :
         {testing::built_program("tandor"), std::string("serve"), std::string("--addr"),
          "127.0.0.1:" + std::to_string(testing::free_loopback_port())}) {
      argv.push_back(arg);
    }
    testing::ProcessOptions options{.env = {{"TANDOR_RELAY_LIMITS", c.limits.empty() ? std::nullopt
                                                                                     : std::optional(c.limits)}},
                                    .timeout_seconds = 3};
    auto run = testing::run_process(argv, options);
    EXPECT_NE(run.out.find("tandor relay listening on"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
  }
}

struct Upload {
  bool sent_whole = false;
  std::string answer{};
};

// A client that sends its whole body before it looks for an answer, as simple clients do.
Upload post_then_read(std::uint16_t port, const std::string& head, std::size_t body_bytes) {
  RawConnection client(port);
  Upload upload;
  upload.sent_whole = client.send(head);
  const std::string chunk(64 * 1024, 'x');
  for (std::size_t sent = 0; upload.sent_whole && sent < body_bytes; sent += chunk.size()) {
    upload.sent_whole = client.send(chunk);
  }
  upload.answer = client.read_until_closed(5s).value_or("");
  return upload;
}

TEST(RelayHttpBodies, A413OverAnUnreadBodyReachesTheClient) {
  // Drained without a bound worth speaking of, so that the body is larger than what the kernels
  // buffer and a relay that closed at once would have the client's sending fail.
  auto relay = relay_with("unread_body_drain=5000,unread_body_drain_bytes=67108864");
  ASSERT_NE(relay.port(), 0);
  const std::string head =
      "POST /friends HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100000000\r\n\r\n";
  const Upload upload = post_then_read(relay.port(), head, 16 * 1024 * 1024);
  EXPECT_TRUE(upload.sent_whole) << "the relay reset the connection under the client's body";
  EXPECT_TRUE(upload.answer.starts_with("HTTP/1.1 413 ")) << upload.answer;
}

TEST(RelayHttpBodies, ABodyThatComesTooSlowlyGetsItsAnswer) {
  testing::RelayProcess relay;
  ASSERT_NE(relay.port(), 0);
  RawConnection client(relay.port());
  ASSERT_TRUE(client.send(
      "POST /friends HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"));
  std::atomic<bool> answered{false};
  std::thread dribble([&] {
    for (int i = 0; i < 140 && !answered && client.send(i % 10 == 0 ? " " : ""); ++i) {
      std::this_thread::sleep_for(100ms);
    }
  });
  auto answer = client.read_until_closed(15s);
  answered = true;
  dribble.join();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 400 ")) << *answer;
  EXPECT_TRUE(answer->ends_with("failed to buffer the request body: timed out")) << *answer;
}

}  // namespace
}  // namespace tandor::relay
