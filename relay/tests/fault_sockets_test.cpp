// The real `tandor serve` against connections that hold places and never speak: silent
// WebSockets, idle and trickling HTTP connections, and a host whose network vanishes. Deadlines
// are shortened through TANDOR_RELAY_LIMITS so that each case takes seconds.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bridged_namespaces.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/health_watch.hpp"
#include "tests/support/process_figures.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/relay_signalling.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/test_sockets.hpp"

namespace tandor::relay {
namespace {

using namespace std::chrono_literals;
using testing::TcpTarget;
using testing::WebSocketTestClient;
namespace msg = signal::message;

TEST(SilentSockets, SixHundredWebSocketsThatNeverSendGiveTheirPlacesBack) {
  testing::raise_descriptor_limit(4096);
  testing::RelayProcess relay(testing::RelayProcess::Environment{{"TANDOR_RELAY_LIMITS", "silence=1500,without_role=1500"}});
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  const TcpTarget target{.port = relay.port()};

  std::vector<std::unique_ptr<WebSocketTestClient>> silent;
  std::vector<int> upgraded;
  for (int i = 0; i < 600; ++i) {
    silent.push_back(std::make_unique<WebSocketTestClient>(target));
    if (silent.back()->upgrade_status() == 101) upgraded.push_back(silent.back()->fd());
  }
  // The 513th and later were refused while all places were held.
  ASSERT_GE(upgraded.size(), 512u) << "fewer sockets than the relay's places were admitted";

  // Read without answering anything, not even a ping: the relay must end each one itself.
  const std::size_t ended = testing::count_peer_ends(upgraded, 1500ms + 4s);
  EXPECT_EQ(ended, upgraded.size()) << "silent sockets still held open after the silence limit";

  WebSocketTestClient fresh(target);
  ASSERT_EQ(fresh.upgrade_status(), 101) << "a fresh host is still refused a place";
  EXPECT_FALSE(testing::host_room(fresh).empty()) << "no share code for a fresh host";
}

TEST(EagerClients, AMessageInTheSameWriteAsTheUpgradeIsAnswered) {
  testing::RelayProcess relay;
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  WebSocketTestClient eager(testing::open_tcp(TcpTarget{.port = relay.port()}), signal::serialize_signal(msg::Host{}));
  ASSERT_EQ(eager.upgrade_status(), 101);
  EXPECT_TRUE(testing::next_of<msg::Hosting>(eager)) << "the host message sent with the upgrade was lost";
}

// One byte a second of a request head, until the relay closes the connection.
void trickle(const std::vector<int>& fds, std::chrono::milliseconds length) {
  const std::string head = "GET /health HTTP/1.1\r\nHost: relay\r\nX-Slow: aaaaaaaaaaaaaaaaaaaa\r\n\r\n";
  const auto end = std::chrono::steady_clock::now() + length;
  for (std::size_t at = 0; std::chrono::steady_clock::now() < end; ++at) {
    for (int fd : fds) (void)::send(fd, &head[at % head.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    std::this_thread::sleep_for(1s);
  }
}

TEST(IdleConnections, ElevenHundredIdleAndTwoHundredTricklingLeaveHealthAnsweringAndAreClosed) {
  // The relay starts with the soft descriptor limit most services get (1,024), as it would under
  // a service manager; raising it to the hard limit is the relay's own work.
  const std::uint64_t own_limit = testing::raise_descriptor_limit(0);
  ASSERT_TRUE(testing::set_soft_descriptor_limit(1024));
  testing::RelayProcess relay(testing::RelayProcess::Environment{{"TANDOR_RELAY_LIMITS", "idle_keep_alive=1000,request_head=1000"}});
  ASSERT_TRUE(testing::set_soft_descriptor_limit(own_limit));
  ASSERT_GE(testing::raise_descriptor_limit(8192), 4096u) << "this test needs 1,300 sockets and more";
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  const TcpTarget target{.port = relay.port()};
  std::printf("relay's soft descriptor limit after start-up: %llu\n",
              static_cast<unsigned long long>(testing::soft_descriptor_limit(relay.pid())));

  const std::vector<int> idle = testing::open_tcp_many(target, 1100);
  const std::vector<int> trickling = testing::open_tcp_many(target, 200);
  // Watched once they are open: while 1,300 connections arrive at once, the listen backlog of
  // 128 may drop a health check's SYN, and its retry comes only after a second.
  testing::HealthWatch health(target);
  const auto connected = [](const std::vector<int>& fds) { return std::count_if(fds.begin(), fds.end(), [](int fd) { return fd >= 0; }); };
  EXPECT_EQ(connected(idle) + connected(trickling), 1300) << "connections the relay's listener never took";
  std::thread slow([&] { trickle(trickling, 6s); });

  // Each count waits for its own deadline and a margin: the idle ones may all end early.
  const std::size_t idle_ended = testing::count_peer_ends(idle, 1000ms + 5s);
  const std::size_t trickling_ended = testing::count_peer_ends(trickling, 1000ms + 4s);
  slow.join();
  health.stop();
  EXPECT_EQ(health.missed(), 0) << "GET /health went unanswered for 1 s: " << health.summary();
  EXPECT_GT(health.asked(), 30) << health.summary();
  EXPECT_EQ(idle_ended, static_cast<std::size_t>(connected(idle))) << "idle connections the relay never closed";
  EXPECT_EQ(trickling_ended, static_cast<std::size_t>(connected(trickling))) << "trickled heads the relay kept reading past its deadline";
  for (int fd : idle) if (fd >= 0) ::close(fd);
  for (int fd : trickling) if (fd >= 0) ::close(fd);
}

// A WebSocket from inside network namespace `name`.
std::unique_ptr<WebSocketTestClient> websocket_from(const std::string& name, const TcpTarget& relay) {
  const int fd = testing::tcp_socket_in_namespace(name);
  if (fd < 0 || !testing::connect_tcp(fd, relay, 5s)) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return std::make_unique<WebSocketTestClient>(fd);
}

TEST(VanishedHost, AHostWhoseNetworkGoesDownLeavesWithinTheSilenceLimit) {
  testing::BridgedNamespaces spaces(2);
  ASSERT_TRUE(spaces.ready()) << spaces.failure();
  const TcpTarget target{.address = spaces.address(0), .port = 7443};
  const std::string addr = target.address + ":7443";
  testing::EngineProcess relay({"serve", "--addr", addr}, {{"TANDOR_RELAY_LIMITS", "silence=1500"}}, spaces.name(0));
  ASSERT_TRUE(relay.wait_for_out("tandor relay listening on " + addr, 10s)) << relay.err();

  auto host = websocket_from(spaces.name(1), target);
  ASSERT_TRUE(host && host->open());
  const std::string code = testing::host_room(*host);
  ASSERT_FALSE(code.empty());
  auto viewer = websocket_from(spaces.name(0), target);
  ASSERT_TRUE(viewer && viewer->open());
  auto admitted = testing::join_room(*viewer, code);
  ASSERT_TRUE(admitted && std::holds_alternative<msg::StreamInfo>(*admitted));

  // No FIN, no RST: the host's link goes down and its socket stays open on this side.
  const auto down = testing::run_process({"/usr/sbin/ip", "-n", spaces.name(1), "link", "set", "eth0", "down"});
  ASSERT_EQ(down.exit_code, 0) << down.err;
  const auto vanished_at = std::chrono::steady_clock::now();

  // The viewer keeps pinging, as an engine does, so it is not silent itself.
  std::optional<std::chrono::milliseconds> ended_after;
  while (!ended_after && std::chrono::steady_clock::now() < vanished_at + 1500ms + 4s) {
    viewer->send_ping();
    if (auto text = viewer->receive(250ms); text && text->find("The stream ended") != std::string::npos) {
      ended_after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - vanished_at);
    }
  }
  ASSERT_TRUE(ended_after) << "the room of a vanished host stayed open";
  std::printf("the vanished host's room closed %lld ms after its link went down\n",
              static_cast<long long>(ended_after->count()));

  auto late = websocket_from(spaces.name(0), target);
  ASSERT_TRUE(late && late->open());
  auto refused = testing::join_room(*late, code);
  ASSERT_TRUE(refused && std::holds_alternative<msg::Error>(*refused));
  EXPECT_EQ(std::get<msg::Error>(*refused).message, "no stream with code " + code);
}

}  // namespace
}  // namespace tandor::relay
