// The real `tandor serve` against request bodies that trickle in past their time limit: the
// answer the route gives a body that timed out must reach the client on the wire, not be lost to
// a socket closed under it.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "tests/support/azurite.hpp"
#include "tests/support/fake_discord.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/tcp_test_server.hpp"
#include "tests/support/test_sockets.hpp"

namespace tandor::relay {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using testing::RelayProcess;

struct Trickled {
  int status = 0;  // 0: the connection ended without an answer
  std::string body;
  std::chrono::milliseconds after{0};
};

// Sends `head` at once, then a body one byte every half second, until an answer comes or 20 s pass.
Trickled trickle_body(std::uint16_t port, const std::string& head) {
  const int fd = testing::open_tcp(testing::TcpTarget{.port = port});
  if (fd < 0) return {};
  const auto start = SteadyClock::now();
  testing::write_all(fd, head);
  std::string answer;
  char chunk[4096];
  while (SteadyClock::now() < start + 20s) {
    pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&waiting, 1, 500) == 1) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      answer.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (answer.empty()) (void)::send(fd, "{", 1, MSG_NOSIGNAL);
  }
  ::close(fd);
  Trickled out;
  out.after = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
  std::sscanf(answer.c_str(), "HTTP/1.1 %d", &out.status);
  if (const auto split = answer.find("\r\n\r\n"); split != std::string::npos) out.body = answer.substr(split + 4);
  return out;
}

TEST(TrickledBodies, ABodyPastItsTimeLimitGetsItsAnswerOnTheWire) {
  testing::FakeDiscord discord("bodies-client", "bodies-secret");
  // A configured storage account makes report uploads available; its endpoints lead nowhere, and
  // no upload here gets as far as storing.
  const std::string nowhere = "http://127.0.0.1:9/" + std::string(testing::kAzuriteAccount);
  RelayProcess relay([&](std::uint16_t port) {
    auto environment = testing::relay_sign_in_environment(discord, port);
    environment["TANDOR_TABLE_ACCOUNT"] = std::string(testing::kAzuriteAccount);
    environment["TANDOR_TABLE_KEY"] = std::string(testing::kAzuriteKey);
    environment["TANDOR_TABLE_NAME"] = "tandoraccounts";
    environment["TANDOR_TABLE_ENDPOINT"] = nowhere;
    environment["TANDOR_BLOB_ENDPOINT"] = nowhere;
    environment["TANDOR_DIAGNOSTICS_CONTAINER"] = "tandor-reports";
    return environment;
  });
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  // The session lives in the relay's cache; storing it fails, which sign-in survives.
  auto token = testing::browser_sign_in(relay.base(), discord, testing::FakeDiscord::kDefaultUser);
  ASSERT_TRUE(token) << token.error();

  struct Case {
    std::string target;
    int status;
    std::string body;
    std::chrono::seconds time_limit;
  };
  const Case cases[] = {
      {"/diagnostics", 408, "diagnostics upload timed out; try again", 5s},
      {"/friends", 400, "failed to buffer the request body: timed out", 10s},
  };
  std::vector<std::future<Trickled>> running;
  for (const Case& c : cases) {
    const std::string head = "POST " + c.target + " HTTP/1.1\r\nHost: relay\r\nAuthorization: Bearer " + *token +
                             "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n";
    running.push_back(std::async(std::launch::async, [&relay, head] { return trickle_body(relay.port(), head); }));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.target);
    const Trickled got = running[i].get();
    EXPECT_EQ(got.status, c.status) << "after " << got.after.count() << " ms";
    EXPECT_EQ(got.body, c.body);
    EXPECT_GE(got.after, c.time_limit - 500ms) << "answered before the body's time limit";
  }
}

}  // namespace
}  // namespace tandor::relay
