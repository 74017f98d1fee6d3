/*
 * Speaks the client's half of a WebSocket over one socket, with frames built and parsed by hand.
 * The constructor writes the handshake; its answer has to be read before any frame, so sending and
 * receiving go through upgrade_status() first. Received bytes gather in buffer_: fill() appends,
 * upgrade_status() cuts off the HTTP head, and receive_frame() cuts off one frame at a time.
 * ended_ records that the peer is done or the socket unusable, and stops further reads from the
 * socket.
 */
#include "tests/support/websocket_test_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>

#include "tests/support/tcp_test_server.hpp"
#include "tests/support/websocket_test_peer.hpp"

namespace tandor::testing {
namespace {

using SteadyClock = std::chrono::steady_clock;

const std::string kUpgrade =
    "GET /ws HTTP/1.1\r\nHost: relay\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

constexpr std::uint8_t kMask[4] = {0x37, 0xfa, 0x21, 0x3d};

// Unlike the class's own Frame, this one carries its size on the wire, which receive_frame() needs
// to cut it from the buffer.
struct Frame {
  std::uint8_t opcode = 0;
  std::string payload{};
  std::size_t size = 0;  // bytes of the whole frame in the buffer
};

// The first whole frame of `bytes` from a server (unmasked), or nothing while it is incomplete.
std::optional<Frame> parse_frame(const std::string& bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::uint64_t length = byte(1) & 0x7f;
  std::size_t offset = 2;
  // 126 and 127 are markers, not lengths: the real one follows in 2 or 8 bytes, highest byte
  // first. With 0x01 0x2c after the marker 126, the length is 1 * 256 + 44 = 300 and the payload
  // starts at offset 4.
  if (length >= 126) {
    const std::size_t extra = length == 126 ? 2 : 8;
    if (bytes.size() < offset + extra) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | byte(offset + i);
    offset += extra;
  }
  if (bytes.size() < offset + length) return std::nullopt;
  return Frame{.opcode = static_cast<std::uint8_t>(byte(0) & 0x0f),
               .payload = bytes.substr(offset, length),
               .size = offset + length};
}

// A masked client frame.
std::string client_frame(std::uint8_t opcode, std::string_view payload) {
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  // A client sets the high bit of the length byte to announce the mask. Five bytes of text give
  // 0x81 0x85, the mask and the payload, 11 bytes in all.
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() <= 0xffff) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((payload.size() >> shift) & 0xff);
  }
  frame.append(reinterpret_cast<const char*>(kMask), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ kMask[i % 4]);
  return frame;
}

}  // namespace

WebSocketTestClient::WebSocketTestClient(int fd) : WebSocketTestClient(fd, {}) {}

WebSocketTestClient::WebSocketTestClient(int fd, std::string_view first_text, std::string_view more_headers) : fd_(fd) {
  // kUpgrade has no blank line at its end, so that more_headers can follow it; the CRLF added here
  // closes the head.
  const std::string first = kUpgrade + std::string(more_headers) + "\r\n" +
                            (first_text.empty() ? std::string() : client_frame(kText, first_text));
  if (fd_ < 0 || !write_all(fd_, first)) ended_ = true;
}

WebSocketTestClient::WebSocketTestClient(const TcpTarget& target) : WebSocketTestClient(open_tcp(target)) {}

WebSocketTestClient::~WebSocketTestClient() {
  if (fd_ >= 0) ::close(fd_);
}

// Makes at most one read. False may mean the end, a timeout or an interrupted poll, so callers
// look at ended_ and the clock to tell them apart.
bool WebSocketTestClient::fill(SteadyClock::time_point deadline) {
  if (ended_) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  pollfd waiting{.fd = fd_, .events = POLLIN, .revents = 0};
  if (left <= 0 || ::poll(&waiting, 1, static_cast<int>(left)) != 1) return false;
  char chunk[65536];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    if (n < 0 && errno == EINTR) return true;
    ended_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

int WebSocketTestClient::upgrade_status(std::chrono::milliseconds limit) {
  if (status_ >= 0) return status_;
  const auto deadline = SteadyClock::now() + limit;
  std::size_t end = std::string::npos;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) {
      // fill() rounds the time left down to whole milliseconds, so it can give up just before the
      // deadline.
      if (!ended_ && SteadyClock::now() < deadline) continue;
      status_ = 0;
      return status_;
    }
  }
  status_ = 0;
  std::sscanf(buffer_.c_str(), "HTTP/1.1 %d", &status_);
  // Frames may have arrived together with the head; they stay in the buffer for receive_frame().
  buffer_.erase(0, end + 4);
  return status_;
}

bool WebSocketTestClient::send_frame(std::uint8_t opcode, std::string_view payload) {
  // As real clients do, nothing goes out before the upgrade has been answered.
  if (upgrade_status() != 101) return false;
  return fd_ >= 0 && write_all(fd_, client_frame(opcode, payload));
}

bool WebSocketTestClient::send_text(std::string_view text) { return send_frame(kText, text); }

bool WebSocketTestClient::send_ping() { return send_frame(kPing, "still here"); }

std::optional<std::string> WebSocketTestClient::receive(std::chrono::milliseconds limit) {
  const auto deadline = SteadyClock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    // Clamped to 0, a used-up limit still lets a frame already in the buffer through.
    auto frame = receive_frame(std::max(left, std::chrono::milliseconds(0)));
    if (!frame) return std::nullopt;
    if (frame->opcode == kText) return std::move(frame->payload);
    if (frame->opcode == kClose) {
      ended_ = true;
      return std::nullopt;
    }
    if (frame->opcode == kPing) send_frame(kPong, frame->payload);
  }
}

bool WebSocketTestClient::ended_within(std::chrono::milliseconds limit) {
  const auto deadline = SteadyClock::now() + limit;
  if (status_ < 0 && upgrade_status(limit) != 101) return ended_;
  while (!ended_ && SteadyClock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    (void)receive(left);
  }
  return ended_;
}

bool WebSocketTestClient::send_bytes(std::string_view bytes) {
  if (upgrade_status() != 101) return false;
  return fd_ >= 0 && write_all(fd_, bytes);
}

std::optional<WebSocketTestClient::Frame> WebSocketTestClient::receive_frame(std::chrono::milliseconds limit) {
  const auto deadline = SteadyClock::now() + limit;
  if (status_ < 0) upgrade_status(limit);
  if (status_ != 101) return std::nullopt;
  for (;;) {
    // The buffer comes before the socket, so frames that arrived ahead of the end are still handed
    // out after it.
    if (auto frame = parse_frame(buffer_)) {
      buffer_.erase(0, frame->size);
      return Frame{.opcode = frame->opcode, .payload = std::move(frame->payload)};
    }
    if (!fill(deadline) && (ended_ || SteadyClock::now() >= deadline)) return std::nullopt;
  }
}

// After the close frame only the sending direction is shut, so the peer sees the end of our data
// while we can still wait for its own.
void WebSocketTestClient::close_properly() {
  if (fd_ < 0) return;
  send_frame(kClose, std::string("\x03\xe8", 2));  // 1000, a normal closure
  ::shutdown(fd_, SHUT_WR);
  (void)wait_for_peer_end(fd_, std::chrono::seconds(2));
  drop();
}

void WebSocketTestClient::drop() {
  if (fd_ < 0) return;
  ::close(fd_);
  // Keeps the destructor or a second call from closing a number that may by then belong to another
  // descriptor.
  fd_ = -1;
  ended_ = true;
}

}  // namespace tandor::testing
