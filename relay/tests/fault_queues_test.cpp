// The real `tandor serve` with viewers that never read while their hosts send them large
// messages: what the relay queues for one client is bounded in bytes, so its memory stays bounded,
// and such a viewer is disconnected rather than kept.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_figures.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/relay_signalling.hpp"

namespace tandor::relay {
namespace {

using namespace std::chrono_literals;
using testing::TcpTarget;
using testing::WebSocketTestClient;
namespace msg = signal::message;

constexpr int kHosts = 6;
constexpr int kViewersPerHost = 3;      // 1 + 3 x 64 messages stay inside a host's 256-message window
constexpr int kMessagesPerViewer = 64;
constexpr std::int64_t kOutgoingKib = 1024;  // the relay's byte bound per client

// A viewer whose socket takes in next to nothing: a tiny receive buffer, and a small segment size
// announced to the relay, so that the relay's own send buffer for it stays small too.
std::unique_ptr<WebSocketTestClient> stingy_viewer(const TcpTarget& relay) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int buffer = 4096, segment = 536;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  if (!testing::connect_tcp(fd, relay, 5s)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<WebSocketTestClient>(fd);
}

struct Room {
  std::unique_ptr<WebSocketTestClient> host;
  std::vector<std::string> peers;
  std::vector<std::unique_ptr<WebSocketTestClient>> viewers;
};

TEST(StuckViewers, ViewersThatNeverReadKeepTheRelaysMemoryBoundedAndAreDisconnected) {
  testing::RelayProcess relay;
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  const TcpTarget target{.port = relay.port()};

  std::vector<Room> rooms(kHosts);
  for (Room& room : rooms) {
    room.host = std::make_unique<WebSocketTestClient>(target);
    const std::string code = testing::host_room(*room.host);
    ASSERT_FALSE(code.empty());
    for (int v = 0; v < kViewersPerHost; ++v) {
      room.viewers.push_back(stingy_viewer(target));
      ASSERT_TRUE(room.viewers.back());
      auto admitted = testing::join_room(*room.viewers.back(), code);
      ASSERT_TRUE(admitted && std::holds_alternative<msg::StreamInfo>(*admitted));
      auto joined = testing::next_of<msg::ViewerJoined>(*room.host);
      ASSERT_TRUE(joined);
      room.peers.push_back(joined->peer);
    }
  }
  std::this_thread::sleep_for(300ms);
  const std::int64_t before_kib = testing::resident_kib(relay.pid());

  // Each message close to the 64 KiB limit; from here on no viewer reads.
  const std::string sdp(65'000, 'x');
  std::vector<std::thread> senders;
  for (Room& room : rooms) {
    senders.emplace_back([&room, &sdp] {
      for (int m = 0; m < kMessagesPerViewer; ++m) {
        for (const std::string& peer : room.peers) {
          testing::send_signal(*room.host, msg::Sdp{.peer = peer, .kind = "offer", .sdp = sdp});
        }
      }
    });
  }
  for (auto& sender : senders) sender.join();
  std::this_thread::sleep_for(1s);
  const std::int64_t grown_kib = testing::peak_resident_kib(relay.pid()) - before_kib;
  const std::int64_t viewers = kHosts * kViewersPerHost;
  const std::int64_t offered_kib = viewers * kMessagesPerViewer * static_cast<std::int64_t>(sdp.size()) / 1024;
  std::printf("resident before %lld KiB; peak grew by %lld KiB while %lld KiB were sent to viewers that never read\n",
              static_cast<long long>(before_kib), static_cast<long long>(grown_kib),
              static_cast<long long>(offered_kib));
  // What each stuck viewer may hold, and room for the relay's own buffers and allocator.
  EXPECT_LT(grown_kib, viewers * kOutgoingKib + 8 * 1024) << "the relay's memory grew with what stuck viewers were sent";

  // Reading now drains what the kernel holds; a viewer the relay kept gets the rest and no end.
  std::vector<int> fds;
  for (Room& room : rooms) {
    for (auto& viewer : room.viewers) fds.push_back(viewer->fd());
  }
  EXPECT_EQ(testing::count_peer_ends(fds, 10s), fds.size()) << "viewers that never read were kept connected";
}

}  // namespace
}  // namespace tandor::relay
