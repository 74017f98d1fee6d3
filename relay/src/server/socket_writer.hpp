#pragma once
// The only code that writes to a connection's socket. Each turn it takes everything the
// connection's queue gathered and writes it in one system call: first an answer to the client's
// last ping, then the queued frames in order, then the latest roster when it changed. A write the
// socket cannot take whole waits until the poller says the socket became writable, for at most the
// write limit; a failed or stalled write ends the connection, and a stalled one shuts the socket
// down. Runs on the connection's strand; held by shared pointer, so its deadline's wait keeps it
// alive until it completes.

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/async/watch.hpp"
#include "relay/src/rooms/peer_handle.hpp"
#include "relay/src/rooms/relay_socket.hpp"
#include "relay/src/server/websocket_frames.hpp"

namespace tandor::relay::server {

class SocketWriter : public std::enable_shared_from_this<SocketWriter> {
 public:
  using RosterReceiver = async::WatchReceiver<std::optional<signal::WatchRoster>>;

  // `self` is the connection's own handle: its queue is what gets written, and it is ended when a
  // write fails or takes longer than `write_limit`.
  // Writes to `fd`, a non-blocking socket that outlives the writer's writing.
  SocketWriter(int fd, relay::ConnectionStrand strand, relay::PeerHandle self, RosterReceiver roster,
               std::chrono::milliseconds write_limit);
  SocketWriter(const SocketWriter&) = delete;
  SocketWriter& operator=(const SocketWriter&) = delete;

  // Starts taking from the queue. On the strand, as everything below.
  void start();
  // Answers a ping with its payload at the next write; a later ping replaces an unanswered one.
  void answer_ping(std::span<const std::uint8_t> payload);
  // The closing handshake's frame (code 0: none), after which nothing more is written.
  void close_with(std::uint16_t code);
  // Ends writing: queued frames are dropped and later offers fail as closed.
  void stop();
  // The socket may take more.
  void writable();

 private:
  void flush();
  // Takes what the next write carries: the control frame and the roster into members, the queued
  // frames into `frames`; how many those are.
  std::size_t gather(std::span<relay::OutgoingFrame> frames);
  bool batch_empty(std::size_t frames) const { return frames == 0 && control_size_ == 0 && !roster_frame_; }
  // One system call for the batch from written_ on; true when all of it is out.
  bool write_some(std::span<const relay::OutgoingFrame> frames);
  // The queue's bounds take the written frames back.
  void written(std::span<const relay::OutgoingFrame> frames);
  void finish_batch();
  void wait_until_writable();
  void arm_deadline(std::chrono::steady_clock::duration after);
  void fail();

  const int fd_;
  relay::ConnectionStrand strand_;
  relay::PeerHandle self_;
  RosterReceiver roster_;
  const std::chrono::milliseconds write_limit_;
  boost::asio::steady_timer deadline_;

  // The batch being written: a control frame, the queue's frames, the roster, in that order. The
  // frames are kept here only while the socket makes the batch wait.
  std::array<std::uint8_t, 2 + websocket::kMaxControlPayload> control_{};
  std::size_t control_size_ = 0;
  std::vector<relay::OutgoingFrame> waiting_frames_{};
  relay::OutgoingFrame roster_frame_{};
  std::size_t written_ = 0;  // bytes of the batch already on the socket
  bool batch_ready_ = false;

  std::array<std::uint8_t, websocket::kMaxControlPayload> pong_{};
  std::optional<std::size_t> pong_size_{};
  std::optional<std::uint16_t> close_code_{};
  bool closing_ = false;  // the batch carries the close frame

  bool started_ = false;
  bool waiting_ = false;  // for the socket to take more
  bool deadline_armed_ = false;
  std::optional<std::chrono::steady_clock::time_point> blocked_since_{};
  bool done_ = false;
};

}  // namespace tandor::relay::server
