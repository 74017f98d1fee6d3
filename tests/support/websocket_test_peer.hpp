#pragma once
// Test support: the server side of a WebSocket spoken by hand over a raw socket, so tests can
// check the client's exact bytes and misbehave on purpose.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandor::testing {

// The Sec-WebSocket-Accept value for a client key.
std::string websocket_accept(std::string_view key);

// The value of header `name` in an HTTP head (case-insensitive name), or empty.
std::string header_value(std::string_view head, std::string_view name);

// Answers an opening handshake read from `head` with 101.
bool accept_websocket(int fd, std::string_view head);

// An unmasked server frame.
std::string server_frame(std::uint8_t opcode, std::string_view payload);
inline constexpr std::uint8_t kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA;

struct ClientFrame {
  std::uint8_t opcode = 0;
  bool masked = false;
  std::string payload{};
};
// Reads one client frame and unmasks it; nothing on EOF.
std::optional<ClientFrame> read_client_frame(int fd);

}  // namespace tandor::testing
