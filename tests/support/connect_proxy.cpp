/*
 * Serves as a small HTTP CONNECT proxy that tunnels only to loopback. For each client, `serve`
 * reads the request head and records it, turns the target into an address, then either answers
 * with an error or connects upstream, replies 200 and hands both sockets to `carry`. The recorded
 * heads and tunnels are shared with the test under one mutex, which is never held during network
 * traffic, so a long tunnel does not block the accessors.
 */
#include "tests/support/connect_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "tests/support/test_certificates.hpp"

namespace tandor::testing {
namespace {

// The target of "CONNECT 127.0.0.1:443 HTTP/1.1", when it is a loopback IPv4 address or a name
// this proxy resolves to one.
std::optional<sockaddr_in> loopback_target(const std::string& authority) {
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  std::string host = authority.substr(0, colon);
  if (host == "localhost" || host == kBehindProxyHost) host = "127.0.0.1";
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return std::nullopt;
  if ((ntohl(address.sin_addr.s_addr) >> 24) != 127) return std::nullopt;
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(authority.substr(colon + 1))));
  return address;
}

// Carries bytes between the two sockets until either side closes or fails.
void carry(int a, int b) {
  pollfd ends[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buffer[16384];
  while (::poll(ends, 2, -1) > 0) {
    for (int side = 0; side < 2; ++side) {
      // A hangup or error also sets revents; the read below then returns 0 or -1 and ends the
      // tunnel.
      if (ends[side].revents == 0) continue;
      const ssize_t got = ::read(ends[side].fd, buffer, sizeof buffer);
      if (got <= 0 || !write_all(ends[1 - side].fd, std::string_view(buffer, static_cast<std::size_t>(got)))) return;
    }
  }
}

}  // namespace

// `server_` is the last member, so the mutex and both lists exist before a client can reach
// `serve`.
ConnectProxy::ConnectProxy() : server_([this](int client) { serve(client); }) {}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

void ConnectProxy::export_everywhere(ScopedEnv& env) const {
  for (const char* name : kNoProxyVariables) env.set(name, nullptr);
  for (const char* name : kProxyVariables) env.set(name, url().c_str());
}

std::vector<std::string> ConnectProxy::tunnels() const {
  std::lock_guard lock(mutex_);
  return tunnels_;
}

std::vector<std::string> ConnectProxy::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void ConnectProxy::serve(int client) {
  const std::string head = read_http_head(client);
  if (head.empty()) return;
  {
    std::lock_guard lock(mutex_);
    heads_.push_back(head);
  }
  const std::string authority = request_target(head);
  const auto target = head.starts_with("CONNECT ") ? loopback_target(authority) : std::nullopt;
  if (!target) {
    write_all(client, http_response(403, "Forbidden", "no tunnel", "text/plain"));
    return;
  }
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(upstream, reinterpret_cast<const sockaddr*>(&*target), sizeof *target) != 0) {
    ::close(upstream);
    write_all(client, http_response(502, "Bad Gateway", "no connection", "text/plain"));
    return;
  }
  {
    // Recorded before the 200 goes out, so a client that has seen the reply can already find its
    // tunnel in `tunnels()`.
    std::lock_guard lock(mutex_);
    tunnels_.push_back(authority);
  }
  if (write_all(client, "HTTP/1.1 200 Connection established\r\nProxy-Agent: tandor-test-proxy\r\n\r\n")) {
    carry(client, upstream);
  }
  ::close(upstream);
}

}  // namespace tandor::testing
