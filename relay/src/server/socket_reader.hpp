#pragma once
// The reading side of a connection's WebSocket: frames are read into the connection's buffer and
// unmasked where they lie, and each whole message goes to the sink as a view of those bytes.
// Pings are answered and the closing handshake completed through the writer; a client that breaks
// the protocol gets a close frame with the reason's code and its connection ends. The buffer is
// small and lives in the reader; a frame larger than it gets a block from the frame pool for as
// long as it is being read. Runs on the connection's strand; held by shared pointer, so a pending
// read keeps it alive until it completes.

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/error.hpp"
#include "relay/src/rooms/outgoing_frame.hpp"
#include "relay/src/server/socket_writer.hpp"
#include "relay/src/server/websocket_frames.hpp"

namespace tandor::signal::server {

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

  SocketReader(std::shared_ptr<boost::asio::ip::tcp::socket> socket, std::shared_ptr<SocketWriter> writer,
               std::size_t max_message);
  SocketReader(const SocketReader&) = delete;
  SocketReader& operator=(const SocketReader&) = delete;

  // Starts with `early`, what the client sent right behind its handshake.
  void start(MessageSink& sink, std::string_view early);
  void resume_reading();
  // The sink hears nothing more; a read in progress ends with the socket.
  void detach();

 private:
  void read_more();
  void process();
  // Room for `size` bytes from the first unread one: the buffer compacted, or a larger block.
  void make_room(std::size_t size);
  void consume(std::size_t size);
  bool deliver(bool text, std::string_view payload, std::size_t frame_size);
  void end(Status how);
  void fail(const websocket::Fault& fault);

  std::shared_ptr<boost::asio::ip::tcp::socket> socket_;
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

  bool processing_ = false;
  bool holding_ = false;
  std::size_t held_frame_ = 0;
  bool held_assembled_ = false;
  bool ended_ = false;
};

}  // namespace tandor::signal::server
