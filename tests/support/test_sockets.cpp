/*
 * Opens IPv4 client sockets and watches how they end, keeping each wait within a limit.
 * connect_tcp, open_tcp and start_tcp share the address and source-binding helpers; open_tcp_many
 * starts sockets in batches and lets finish_connects sort them. The waiting loops fix a deadline
 * once and poll with the time left, so repeated wake-ups do not extend it. Two further functions
 * change this process's descriptor limit.
 */
#include "tests/support/test_sockets.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

namespace tandor::testing {
namespace {

// Takes dotted addresses only: a host name is not looked up and gives nothing.
std::optional<sockaddr_in> ipv4(const std::string& address, std::uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &out.sin_addr) != 1) return std::nullopt;
  return out;
}

bool bind_source(int fd, const std::string& source) {
  if (source.empty()) return true;
  // Port 0 fixes the source address but leaves the source port to the kernel.
  auto local = ipv4(source, 0);
  return local && ::bind(fd, reinterpret_cast<const sockaddr*>(&*local), sizeof *local) == 0;
}

void set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

int milliseconds_of(std::chrono::milliseconds limit) { return static_cast<int>(limit.count()); }

}  // namespace

// Connects in non-blocking mode so that poll can bound the wait, then makes the socket blocking
// again. On failure the descriptor stays open and remains the caller's to close.
bool connect_tcp(int fd, const TcpTarget& target, std::chrono::milliseconds limit) {
  auto remote = ipv4(target.address, target.port);
  if (!remote || !bind_source(fd, target.source)) return false;
  set_blocking(fd, false);
  const int started = ::connect(fd, reinterpret_cast<const sockaddr*>(&*remote), sizeof *remote);
  if (started != 0 && errno != EINPROGRESS) return false;
  // A connect that returned 0 is already complete and needs no wait.
  if (started != 0) {
    pollfd waiting{.fd = fd, .events = POLLOUT, .revents = 0};
    if (::poll(&waiting, 1, milliseconds_of(limit)) != 1) return false;
    // Writable means only that the attempt is over; SO_ERROR tells whether it succeeded.
    int failure = 0;
    socklen_t length = sizeof failure;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length);
    if (failure != 0) return false;
  }
  set_blocking(fd, true);
  return true;
}

int open_tcp(const TcpTarget& target, std::chrono::milliseconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!connect_tcp(fd, target, limit)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int start_tcp(const TcpTarget& target) {
  auto remote = ipv4(target.address, target.port);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // EINPROGRESS is the usual result here and counts as started; the outcome is read later, as
  // finish_connects does.
  if (!remote || !bind_source(fd, target.source) ||
      (::connect(fd, reinterpret_cast<const sockaddr*>(&*remote), sizeof *remote) != 0 && errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// Keeps the sockets of `batch` whose connect completed within `limit`; the others become -1.
void finish_connects(std::vector<int>& batch, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<pollfd> pending;
  for (int fd : batch) {
    if (fd >= 0) pending.push_back(pollfd{.fd = fd, .events = POLLOUT, .revents = 0});
  }
  std::vector<int> connected;
  while (!pending.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(pending.data(), pending.size(), milliseconds_of(left)) <= 0) break;
    // An answered socket leaves `pending` whether it connected or was refused, otherwise poll
    // would return for it at once on every round.
    std::erase_if(pending, [&](const pollfd& entry) {
      if (entry.revents == 0) return false;
      int failure = 0;
      socklen_t length = sizeof failure;
      ::getsockopt(entry.fd, SOL_SOCKET, SO_ERROR, &failure, &length);
      if (failure == 0) connected.push_back(entry.fd);
      return true;
    });
  }
  // Failures are replaced in place, so the batch keeps its length.
  for (int& fd : batch) {
    if (fd >= 0 && std::find(connected.begin(), connected.end(), fd) == connected.end()) {
      ::close(fd);
      fd = -1;
    }
  }
}

}  // namespace

std::vector<int> open_tcp_many(const TcpTarget& target, int count) {
  std::vector<int> all;
  while (static_cast<int>(all.size()) < count) {
    std::vector<int> batch;
    // A count of 250 gives batches of 100, 100 and 50. Failed entries stay in `all` as -1 and
    // count towards the total, so the loop ends even when nothing connects.
    for (int i = 0; i < 100 && static_cast<int>(all.size() + batch.size()) < count; ++i) {
      batch.push_back(start_tcp(target));
    }
    finish_connects(batch, std::chrono::seconds(2));
    all.insert(all.end(), batch.begin(), batch.end());
  }
  return all;
}

int tcp_socket_in_namespace(const std::string& name) {
  int fd = -1;
  // setns changes only the calling thread; a thread of its own leaves the test's threads alone.
  std::thread enter([&] {
    const int ns = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) return;
    if (::setns(ns, CLONE_NEWNET) == 0) fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::close(ns);
  });
  // The thread writes `fd` by reference, so it must have ended before the value is returned.
  enter.join();
  return fd;
}

PeerEnd wait_for_peer_end(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char discard[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return PeerEnd::Open;
    pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
    // A timeout or an interrupted poll goes back to the deadline check, which decides whether to
    // stop.
    if (::poll(&waiting, 1, milliseconds_of(left)) != 1) continue;
    // MSG_DONTWAIT keeps a false wake-up from blocking past the limit.
    const ssize_t n = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT);
    if (n == 0) return PeerEnd::Closed;
    // These errors mean nothing could be read just now; others, such as a reset, count as the end.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return PeerEnd::Closed;
  }
}

std::size_t count_peer_ends(const std::vector<int>& fds, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<pollfd> open;
  for (int fd : fds) {
    if (fd >= 0) open.push_back(pollfd{.fd = fd, .events = POLLIN, .revents = 0});
  }
  std::size_t ended = 0;
  char discard[65536];
  while (!open.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(open.data(), open.size(), milliseconds_of(left)) <= 0) break;
    std::erase_if(open, [&](pollfd& entry) {
      if (entry.revents == 0) return false;
      entry.revents = 0;
      const ssize_t n = ::recv(entry.fd, discard, sizeof discard, MSG_DONTWAIT);
      const bool gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      if (gone) ++ended;
      // An ended socket is dropped from the set: it would stay readable and be counted again.
      return gone;
    });
  }
  return ended;
}

std::uint64_t raise_descriptor_limit(std::uint64_t wanted) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < wanted) {
    // With a soft limit of 1024, a hard limit of 4096 and 10000 wanted, this sets 4096. A soft
    // limit that is already high enough is not lowered.
    limit.rlim_cur = std::min<rlim_t>(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

bool set_soft_descriptor_limit(std::uint64_t soft) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // The hard limit is passed back as read, so a soft value above it is refused.
  limit.rlim_cur = soft;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace tandor::testing
