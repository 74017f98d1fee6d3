#pragma once
// Test support: a UDP responder of the test's own on a loopback address, and the STUN Binding
// Success Response it usually answers with.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace tandor::testing {

using Bytes = std::vector<std::uint8_t>;

// A Binding Success Response to `request` with one attribute (type, value), its length field as
// `claimed` when given.
inline Bytes stun_response(const Bytes& request, std::uint16_t type, Bytes value,
                           std::optional<std::uint16_t> claimed = std::nullopt) {
  std::size_t padded = (value.size() + 3) & ~std::size_t{3};
  Bytes out(20 + 4 + padded, 0);
  const std::uint8_t head[] = {0x01, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x42};
  for (std::size_t i = 0; i < 8; ++i) out[i] = head[i];
  for (std::size_t i = 8; i < 20; ++i) out[i] = request[i];
  out[20] = static_cast<std::uint8_t>(type >> 8);
  out[21] = static_cast<std::uint8_t>(type);
  out[23] = static_cast<std::uint8_t>(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) out[24 + i] = value[i];
  std::uint16_t length = claimed.value_or(static_cast<std::uint16_t>(out.size() - 20));
  out[2] = static_cast<std::uint8_t>(length >> 8);
  out[3] = static_cast<std::uint8_t>(length);
  return out;
}

// An XOR-MAPPED-ADDRESS value for an IPv4 address.
inline const Bytes kStunIpv4Value{0x00, 0x01, 0x12, 0x34, 10, 77, 0, 1};

// Answers each datagram on `ip` with what `answer` makes of it (nothing: no answer).
class UdpResponder {
 public:
  using Answer = std::function<std::optional<Bytes>(const Bytes& request)>;

  explicit UdpResponder(Answer answer, const char* ip = "127.0.0.1", std::uint16_t port = 0)
      : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &address.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~UdpResponder() {
    stopping_ = true;
    thread_.join();
    ::close(fd_);
  }
  UdpResponder(const UdpResponder&) = delete;
  UdpResponder& operator=(const UdpResponder&) = delete;

  std::uint16_t port() const { return port_; }
  int requests() const { return requests_.load(); }

 private:
  void serve() {
    while (!stopping_) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      Bytes request(1500);
      sockaddr_in from{};
      socklen_t size = sizeof from;
      ssize_t got = ::recvfrom(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (got < 20) continue;
      request.resize(static_cast<std::size_t>(got));
      ++requests_;
      if (auto reply = answer_(request)) {
        ::sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), size);
      }
    }
  }

  Answer answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace tandor::testing
