#pragma once
// The reading side of a connection's WebSocket: frames are read into the connection's buffer and
// unmasked where they lie, and each whole message goes to the sink as a view of those bytes.
// Pings are answered and the closing handshake completed through the writer; a client that breaks
// the protocol gets a close frame with the reason's code and its connection ends. The buffer is
// small and lives in the reader; a frame larger than it gets a block from the frame pool for as
// long as it is being read. Reads the socket itself when the poller says it became readable, until
// a read comes back short; a socket that stays full yields the strand after a few reads. Runs on the
// connection's strand.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "relay/src/rooms/outgoing_frame.hpp"
#include "relay/src/rooms/relay_socket.hpp"
#include "relay/src/server/socket_writer.hpp"
#include "relay/src/server/websocket_frames.hpp"

namespace tandor::relay::server {

// What the reader tells the connection's signalling loop.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // A frame of any kind arrived.
  virtual void heard() = 0;
  // One whole text or binary message; `payload` stays valid until reading goes on. True: go on at
  // once. False: hold everything until resume_reading(), which the sink may call from here too.
  virtual bool message(bool text, std::string_view payload) = 0;
  // Reading ended for good: success after the closing handshake, the reason otherwise.
  virtual void ended(Status how) = 0;
};

class SocketReader : public std::enable_shared_from_this<SocketReader> {
 public:
  static constexpr std::size_t kBufferBytes = 512;
  // Reads in a row before a socket that stays full lets the strand's other work run.
  static constexpr std::size_t kReadsInARow = 16;

  // Reads `fd`, a non-blocking socket that outlives the reader's reading.
  SocketReader(int fd, relay::ConnectionStrand strand, std::shared_ptr<SocketWriter> writer, std::size_t max_message);
  SocketReader(const SocketReader&) = delete;
  SocketReader& operator=(const SocketReader&) = delete;

  // Starts with `early`, what the client sent right behind its handshake.
  void start(MessageSink& sink, std::string_view early);
  void resume_reading();
  // The socket may have bytes (or its end) to read.
  void readable();
  // The sink hears nothing more; a read in progress ends with the socket.
  void detach();

 private:
  // Reads into the room after the unread bytes; true when some came. Otherwise the reader waits
  // for the socket, or has ended.
  bool receive();
  void process();
  void handle_frame(const websocket::FrameHead& frame);
  void handle_close(std::span<const std::uint8_t> payload);
  void handle_fragment(const websocket::FrameHead& frame, std::string_view bytes);
  // Room for `size` bytes from the first unread one: the buffer compacted, or a larger block.
  void make_room(std::size_t size);
  void consume(std::size_t size);
  bool deliver(bool text, std::string_view payload, std::size_t frame_size);
  void end(Status how);
  void fail(const websocket::Fault& fault);

  const int fd_;
  relay::ConnectionStrand strand_;
  std::shared_ptr<SocketWriter> writer_;
  const std::size_t max_message_;
  MessageSink* sink_ = nullptr;

  std::array<std::uint8_t, kBufferBytes> own_{};
  relay::PooledBytes large_{};
  std::uint8_t* buffer_ = own_.data();
  std::size_t capacity_ = kBufferBytes;
  std::size_t start_ = 0;  // the first byte not yet consumed
  std::size_t end_ = 0;    // one past the last byte read

  websocket::Fragments fragments_{};
  relay::PooledBytes assembled_{};  // a fragmented message's payload so far

  bool maybe_readable_ = true;  // no read came back short since the socket last became readable
  bool waiting_ = false;         // for the socket, with a frame still to complete
  std::size_t reads_ = 0;        // since the socket last became readable
  bool processing_ = false;
  bool holding_ = false;
  std::size_t held_frame_ = 0;
  bool held_assembled_ = false;
  bool ended_ = false;
};

}  // namespace tandor::relay::server
