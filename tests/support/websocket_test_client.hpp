#pragma once
// Test support: the client side of a WebSocket spoken by hand over a plain socket, so that tests
// and benchmarks can open hundreds, stay silent, never read, or drop the connection without a
// close frame. Reads give up after a time limit instead of hanging.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/test_sockets.hpp"

namespace tandor::testing {

class WebSocketTestClient {
 public:
  // Takes over `fd`, a connected socket, and sends the opening handshake for "/ws".
  explicit WebSocketTestClient(int fd);
  // Sends `first_text` in the same write as the handshake, as a client that does not wait for
  // the answer.
  // `more_headers`: further lines of the handshake, each ending in CRLF.
  WebSocketTestClient(int fd, std::string_view first_text, std::string_view more_headers = {});
  // Connects to `target` first; not open() when that fails.
  explicit WebSocketTestClient(const TcpTarget& target);
  ~WebSocketTestClient();
  WebSocketTestClient(const WebSocketTestClient&) = delete;
  WebSocketTestClient& operator=(const WebSocketTestClient&) = delete;

  // The status of the handshake answer (101 when upgraded; 0 when none came within `limit`).
  // Called at most once; receive() waits for it when nobody did.
  int upgrade_status(std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool open() { return upgrade_status() == 101; }
  int fd() const { return fd_; }

  // Waits for the upgrade's answer first; false when it was not 101 or the write failed.
  bool send_text(std::string_view text);
  // A ping, as engines send to show they are still there.
  bool send_ping();
  // The next text message; nothing when the connection ended or `limit` passed first. Pings are
  // answered, other control frames skipped.
  std::optional<std::string> receive(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True when the relay ends the connection (close frame, EOF or reset) within `limit`; messages
  // that arrive before that are discarded.
  bool ended_within(std::chrono::milliseconds limit);

  // Bytes as they are, once the upgrade was answered: frames a test builds itself, broken ones too.
  bool send_bytes(std::string_view bytes);
  struct Frame {
    std::uint8_t opcode = 0;
    std::string payload{};
  };
  // The next frame of any kind, pings included and not answered; nothing when the connection
  // ended or `limit` passed first.
  std::optional<Frame> receive_frame(std::chrono::milliseconds limit = std::chrono::seconds(5));

  // A close frame, then waits briefly for the other side to end the connection.
  void close_properly();
  // Closes the socket at once: no close frame, as a crashed client would.
  void drop();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  bool send_frame(std::uint8_t opcode, std::string_view payload);

  int fd_ = -1;
  int status_ = -1;  // -1: the answer to the handshake has not been read yet
  bool ended_ = false;
  std::string buffer_;
};

}  // namespace tandor::testing
