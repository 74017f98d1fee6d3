// The listener's loop when the process has no descriptor left, and how the connection cap is fitted
// under the descriptor limit.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/async/runtime.hpp"
#include "common/async/task.hpp"
#include "relay/src/server/accept_loop.hpp"
#include "relay/src/server/descriptor_limit.hpp"

namespace tandor::relay::server {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::tcp;

// The cases fit a cap that is the larger of descriptors - 256 and half the descriptors, at least 1
// and at most the wanted number. 4351 gives 4351 - 256 = 4095; with 300, half (150) beats 44.
TEST(ConnectionCap, FitsUnderTheDescriptorLimit) {
  struct Case {
    std::uint64_t descriptors;
    std::size_t wanted;
    std::size_t cap;
  };
  const Case cases[] = {
      {20000, 4096, 4096}, {4352, 4096, 4096}, {4351, 4096, 4095}, {512, 4096, 256}, {300, 4096, 150}, {1, 4096, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.descriptors);
    const ConnectionCap cap = fit_connection_cap(c.descriptors, c.wanted);
    EXPECT_EQ(cap.max_connections, c.cap);
    // At 4352 descriptors all 4096 connections fit and no warning is expected; at 4351 one is lost
    // and the warning must be there.
    EXPECT_EQ(cap.warning.has_value(), c.cap < c.wanted);
  }
  EXPECT_EQ(fit_connection_cap(512, 4096).warning,
            "[relay] the descriptor limit is 512, below the 4352 that 4096 connections need; serving at most 256 "
            "connections");
}

// True when the relay ends the connection (closes or resets it) within `limit`.
bool ended_within(int fd, std::chrono::milliseconds limit) {
  pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
  // A timeout (0) and a poll error (-1) both count as not ended.
  if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte = 0;
  // recv gives 0 for an orderly close and -1 for a reset; a byte of data means the relay has not
  // ended the connection.
  return ::recv(fd, &byte, 1, 0) <= 0;
}

bool connect_to(int fd, std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

// Holds every descriptor below the soft limit, which it lowers meanwhile.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    // A low soft limit keeps the filling loop short. The hard limit is left alone, so the
    // destructor can raise the soft one again.
    lowered.rlim_cur = 256;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    // open takes the lowest free number, so the first failure means that no number below the limit
    // is left.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
  }
  ~DescriptorsUsedUp() {
    for (int fd : held_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

TEST(AcceptLoop, WithNoDescriptorLeftWaitingClientsAreTurnedAwayNotLeftHanging) {
  auto runtime = std::move(async::build_async_runtime(2).value());
  tcp::acceptor acceptor(runtime.executor(), tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  const std::uint16_t port = acceptor.local_endpoint().port();
  async::Semaphore places(16);
  std::atomic<int> served{0};
  auto serve = [&](AcceptedConnection) { ++served; };
  auto loop = async::spawn(runtime.executor(), accept_connections(acceptor, places, RelayLimits{}, serve));
  std::this_thread::sleep_for(100ms);  // the loop holds its spare descriptor by now

  std::vector<int> clients;
  // These are made before the descriptors run out, since socket() would fail afterwards; connect()
  // needs no new one.
  for (int i = 0; i < 3; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  {
    DescriptorsUsedUp used_up;
    // The kernel completes the handshake from the listen backlog, so connect succeeds even though
    // the loop cannot accept.
    for (int fd : clients) ASSERT_TRUE(connect_to(fd, port));
    for (int fd : clients) EXPECT_TRUE(ended_within(fd, 2s)) << "a waiting client was left hanging";
    EXPECT_EQ(served.load(), 0);
  }
  for (int fd : clients) ::close(fd);

  // Descriptors are back: the next client is served as usual.
  const int later = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_TRUE(connect_to(later, port));
  for (int i = 0; i < 200 && served.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(served.load(), 1);
  ::close(later);

  // The loop works with the local acceptor, so it has to end before this function returns.
  loop.abort();
  (void)runtime.block_on(loop.join());
}

}  // namespace
}  // namespace tandor::relay::server
