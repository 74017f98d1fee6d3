/*
 * Writes a connection's outgoing WebSocket frames in batches. flush() is the loop: gather() puts a
 * batch together, write_some() sends it from byte written_ on, and finish_batch() clears it for
 * the next. When the socket is full, the batch is kept in members and writable() continues it.
 * Pongs and close codes are only noted and wait for the next gather(), so they never land inside a
 * half-sent batch. Once done_ is set, nothing more is written.
 */
#include "relay/src/server/socket_writer.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstring>
#include <utility>

namespace tandor::relay::server {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string roster_message(const signal::WatchRoster& roster) {
  return signal::serialize_signal(signal::Signal(signal::message::WatchRosterMessage{.roster = roster}));
}

}  // namespace

SocketWriter::SocketWriter(int fd, relay::ConnectionStrand strand, relay::PeerHandle self, RosterReceiver roster,
                           std::chrono::milliseconds write_limit)
    : fd_(fd),
      strand_(std::move(strand)),
      self_(std::move(self)),
      roster_(std::move(roster)),
      write_limit_(write_limit),
      deadline_(strand_) {}

void SocketWriter::start() {
  started_ = true;
  // Called by whichever connection offers a frame: the writer runs on its own strand.
  self_.outgoing->on_arrival([weak = weak_from_this()] {
    if (auto writer = weak.lock()) {
      boost::asio::post(writer->strand_, [writer] { writer->flush(); });
    }
  });
  // Sends what was queued, or asked for through answer_ping() and close_with(), before the start.
  flush();
}

void SocketWriter::answer_ping(std::span<const std::uint8_t> payload) {
  if (done_ || close_code_) return;
  // Copied to pong_ and not to control_, which may belong to a batch still being sent. The copy
  // also lets the reader consume the frame straight away.
  std::copy(payload.begin(), payload.end(), pong_.begin());
  pong_size_ = payload.size();
  if (started_) flush();
}

void SocketWriter::close_with(std::uint16_t code) {
  // The first close code wins, and pings after it go unanswered.
  if (done_ || close_code_) return;
  close_code_ = code;
  if (started_) flush();
}

void SocketWriter::stop() {
  done_ = true;
  // Closed, the queue wakes nobody again; the waker itself may still be running on another thread.
  if (self_.outgoing) self_.outgoing->close();
  deadline_.cancel();
  finish_batch();
}

void SocketWriter::writable() {
  // waiting_ must be cleared before flush(), whose loop does not run while it is set.
  if (std::exchange(waiting_, false)) flush();
}

void SocketWriter::flush() {
  while (!done_ && !waiting_) {
    if (batch_ready_) {
      // The rest of a batch the socket made wait.
      if (!write_some(waiting_frames_)) {
        // write_some() returns false both for a full socket and for a failed write; done_ tells
        // them apart, since fail() has already stopped the writer.
        if (!done_) wait_until_writable();
        return;
      }
      written(waiting_frames_);
    } else {
      std::array<relay::OutgoingFrame, relay::kOutgoingQueueCapacity> frames;
      const std::size_t count = gather(frames);
      if (batch_empty(count)) return;
      const std::span<relay::OutgoingFrame> batch(frames.data(), count);
      if (!write_some(batch)) {
        if (done_) return;
        // Frames leave the stack only when the socket stalls. Their order is kept, so written_
        // still points at the right byte.
        waiting_frames_.assign(std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        batch_ready_ = true;
        return wait_until_writable();
      }
      written(batch);
    }
    finish_batch();
    if (closing_) done_ = true;
  }
}

std::size_t SocketWriter::gather(std::span<relay::OutgoingFrame> frames) {
  written_ = 0;
  if (close_code_) {
    // The last frame: what is still queued for the client is never sent.
    std::uint8_t payload[2] = {static_cast<std::uint8_t>(*close_code_ >> 8), static_cast<std::uint8_t>(*close_code_)};
    const std::size_t size = *close_code_ == 0 ? 0 : 2;
    std::uint8_t* head = websocket::write_server_head(websocket::Opcode::Close, size, control_.data() + 2);
    std::memmove(control_.data(), head, control_.data() + 2 - head);
    std::memcpy(control_.data() + 2, payload, size);
    control_size_ = 2 + size;
    closing_ = true;
    return 0;
  }
  if (pong_size_) {
    std::uint8_t* head = websocket::write_server_head(websocket::Opcode::Pong, *pong_size_, control_.data() + 2);
    std::memmove(control_.data(), head, control_.data() + 2 - head);
    std::memcpy(control_.data() + 2, pong_.data(), *pong_size_);
    control_size_ = 2 + *pong_size_;
    // Cleared once copied, so a ping that arrives while this batch waits gets a pong of its own in
    // the next one.
    pong_size_.reset();
  }
  bool nudged = false;
  const std::size_t count = self_.outgoing->take(frames, nudged);
  if (nudged) {
    // Only the latest roster counts; one published and replaced since is never sent.
    if (auto latest = roster_.get_if_changed(); latest && *latest) {
      roster_frame_ = relay::OutgoingFrame::text(roster_message(**latest));
    }
  }
  return count;
}

bool SocketWriter::write_some(std::span<const relay::OutgoingFrame> frames) {
  std::array<iovec, relay::kOutgoingQueueCapacity + 2> parts{};
  std::size_t count = 0;
  std::size_t skip = written_;
  auto add = [&](std::string_view bytes) {
    // Passes over what is already sent. With written_ at 30, a 10-byte control frame is dropped,
    // leaving skip at 20, and a 50-byte frame behind it contributes its last 30 bytes. This needs
    // the same order of parts on every call for a batch.
    if (skip >= bytes.size()) {
      skip -= bytes.size();
      return;
    }
    parts[count++] = iovec{.iov_base = const_cast<char*>(bytes.data()) + skip, .iov_len = bytes.size() - skip};
    skip = 0;
  };
  if (control_size_ > 0) add({reinterpret_cast<const char*>(control_.data()), control_size_});
  for (const relay::OutgoingFrame& frame : frames) add(frame.wire());
  if (roster_frame_) add(roster_frame_.wire());
  std::size_t left = 0;
  for (std::size_t i = 0; i < count; ++i) left += parts[i].iov_len;

  msghdr message{};
  message.msg_iov = parts.data();
  message.msg_iovlen = count;
  ssize_t sent = 0;
  do {
    // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
    // SIGPIPE, which would end the process by default.
    sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    fail();
    return false;
  }
  // A full socket gives -1, which counts as nothing taken.
  const auto taken = static_cast<std::size_t>(std::max<ssize_t>(sent, 0));
  written_ += taken;
  return taken == left;
}

void SocketWriter::written(std::span<const relay::OutgoingFrame> frames) {
  std::size_t bytes = 0;
  // The control frame and the roster are left out, as they did not come from take().
  for (const relay::OutgoingFrame& frame : frames) bytes += frame.text().size();
  self_.outgoing->written(frames.size(), bytes);
}

void SocketWriter::finish_batch() {
  waiting_frames_.clear();
  roster_frame_ = relay::OutgoingFrame();
  control_size_ = 0;
  written_ = 0;
  batch_ready_ = false;
  blocked_since_.reset();
}

void SocketWriter::wait_until_writable() {
  waiting_ = true;
  // Kept through repeated waits of one batch, so a client that takes a few bytes at a time must
  // still take the whole batch within the limit.
  if (!blocked_since_) blocked_since_ = SteadyClock::now();
  if (!deadline_armed_) arm_deadline(write_limit_);
}

// One timer for all writes, armed when a write first has to wait: a client that reads as fast as
// it is written to costs no timer operation at all.
void SocketWriter::arm_deadline(SteadyClock::duration after) {
  deadline_armed_ = true;
  deadline_.expires_after(after);
  deadline_.async_wait([writer = shared_from_this()](boost::system::error_code error) {
    writer->deadline_armed_ = false;
    if (error || writer->done_ || !writer->blocked_since_) return;
    // The timer is not moved when a batch completes, so it may fire for a later one. With a limit
    // of 10 s, armed at 0 and a newer batch blocked since 7, it fires at 10, finds 17 due and
    // waits 7 more.
    const auto due = *writer->blocked_since_ + writer->write_limit_;
    const auto now = SteadyClock::now();
    if (now < due) return writer->arm_deadline(due - now);
    writer->fail();
    ::shutdown(writer->fd_, SHUT_RDWR);  // the client hears at once that the connection is over
  });
}

void SocketWriter::fail() {
  relay::end_peer(self_);
  stop();
}

}  // namespace tandor::relay::server
