/*
 * Plays the server's half of a WebSocket on a raw descriptor. For the handshake,
 * accept_websocket() finds the client's key in the request head with header_value() and answers
 * with the value websocket_accept() derives from it; after that, server_frame() builds outgoing
 * frames and read_client_frame() takes incoming ones off the socket. Nothing is kept between
 * calls.
 */
#include "tests/support/websocket_test_peer.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <strings.h>

#include "tests/support/tcp_test_server.hpp"

namespace tandor::testing {

std::string websocket_accept(std::string_view key) {
  std::string joined = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  // The 20 digest bytes become 28 base64 characters and a terminating zero; n leaves out the zero.
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

std::string header_value(std::string_view head, std::string_view name) {
  std::size_t at = 0;
  // Starting at the first CRLF skips the request line. Each round moves to the next line start; a
  // line without a colon, such as the blank last one, is passed over.
  while ((at = head.find("\r\n", at)) != std::string_view::npos) {
    at += 2;
    std::size_t colon = head.find(':', at);
    std::size_t end = head.find("\r\n", at);
    if (colon == std::string_view::npos || end == std::string_view::npos || colon > end) continue;
    // Equal lengths are needed first: the comparison alone would accept a header that merely
    // begins with the name.
    if (colon - at == name.size() && ::strncasecmp(head.data() + at, name.data(), name.size()) == 0) {
      std::string_view value = head.substr(colon + 1, end - colon - 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
  }
  return {};
}

bool accept_websocket(int fd, std::string_view head) {
  std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
  answer += "Sec-WebSocket-Accept: " + websocket_accept(header_value(head, "Sec-WebSocket-Key")) + "\r\n\r\n";
  return write_all(fd, answer);
}

std::string server_frame(std::uint8_t opcode, std::string_view payload) {
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  if (payload.size() < 126) {
    frame += static_cast<char>(payload.size());
  } else if (payload.size() < 65536) {
    frame += static_cast<char>(126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xFF);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((payload.size() >> shift) & 0xFF);
  }
  frame += payload;
  return frame;
}

std::optional<ClientFrame> read_client_frame(int fd) {
  std::string head = read_exactly(fd, 2);
  if (head.size() < 2) return std::nullopt;
  ClientFrame frame;
  frame.opcode = static_cast<std::uint8_t>(head[0]) & 0x0F;
  frame.masked = (static_cast<std::uint8_t>(head[1]) & 0x80) != 0;
  std::uint64_t length = static_cast<std::uint8_t>(head[1]) & 0x7F;
  if (length >= 126) {
    std::string extended = read_exactly(fd, length == 126 ? 2 : 8);
    length = 0;
    for (char c : extended) length = (length << 8) | static_cast<std::uint8_t>(c);
  }
  std::string mask = frame.masked ? read_exactly(fd, 4) : std::string();
  frame.payload = read_exactly(fd, static_cast<std::size_t>(length));
  // Checked before unmasking: a payload cut short by EOF yields nothing, and a mask that is short
  // for the same reason is not indexed.
  if (frame.payload.size() != length) return std::nullopt;
  if (frame.masked) {
    for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= mask[i % 4];
  }
  return frame;
}

}  // namespace tandor::testing
