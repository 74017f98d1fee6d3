#pragma once
// Test support: plain TCP client sockets for tests that hold, starve or strand connections on
// purpose: from a chosen source address, from inside another network namespace, connecting
// without waiting, and telling when the other side has closed.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tandor::testing {

struct TcpTarget {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;
  std::string source{};  // a local address to bind first (127.0.0.2, ...); empty: the kernel's choice
};

// A connected blocking socket, or -1. Gives up connecting after `limit`.
int open_tcp(const TcpTarget& target, std::chrono::milliseconds limit = std::chrono::seconds(5));

// A non-blocking socket whose connect is under way (or done), or -1: for opening hundreds at once.
int start_tcp(const TcpTarget& target);

// `count` connections to `target`, opened a hundred at a time so that a listener's short backlog
// is not overrun; an entry is -1 when that connection did not complete within 2 s. Non-blocking.
std::vector<int> open_tcp_many(const TcpTarget& target, int count);

// A TCP socket of the network namespace `name` (as `ip netns` names it), not yet connected; -1
// when the namespace cannot be entered. The socket stays in that namespace whatever thread uses it.
int tcp_socket_in_namespace(const std::string& name);

// Connects `fd` (blocking) to `target`; false when that fails within `limit`.
bool connect_tcp(int fd, const TcpTarget& target, std::chrono::milliseconds limit);

enum class PeerEnd { Open, Closed };
// Reads and discards until the other side ends the connection (EOF or reset) or `limit` passes.
PeerEnd wait_for_peer_end(int fd, std::chrono::milliseconds limit);

// How many of `fds` the other side has ended within `limit`, all waited on at once (negative
// entries count as not ended). Stops early when all have.
std::size_t count_peer_ends(const std::vector<int>& fds, std::chrono::milliseconds limit);

// Raises this process's soft descriptor limit to `wanted` (at most the hard limit); the soft limit
// in force afterwards.
std::uint64_t raise_descriptor_limit(std::uint64_t wanted);
// Sets the soft limit (children inherit it); false when refused.
bool set_soft_descriptor_limit(std::uint64_t soft);

}  // namespace tandor::testing
