/*
 * Turns the bytes of a WebSocket into whole messages for a sink. process() is the loop: it parses
 * the frame at the first unread byte, makes room and reads more while that frame is incomplete,
 * and otherwise hands it to handle_frame(). The loop stops when the sink is gone, reading has
 * ended, a message is held or the socket has nothing more to give. readable(), a posted
 * continuation or resume_reading() then enters it again. start() must come first, because without
 * a sink the loop does nothing.
 */
#include "relay/src/server/socket_reader.hpp"

#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>
#include <variant>

namespace tandor::relay::server {
namespace {

constexpr websocket::Fault kNotUtf8{websocket::kCloseInvalidPayload, "WebSocket text is not UTF-8"};

}  // namespace

SocketReader::SocketReader(int fd, relay::ConnectionStrand strand, std::shared_ptr<SocketWriter> writer,
                           std::size_t max_message)
    : fd_(fd), strand_(std::move(strand)), writer_(std::move(writer)), max_message_(max_message) {}

void SocketReader::start(MessageSink& sink, std::string_view early) {
  sink_ = &sink;
  // Early bytes go into the same buffer as later reads, so a frame begun behind the handshake and
  // finished by the socket is parsed like any other.
  if (!early.empty()) {
    make_room(early.size());
    std::memcpy(buffer_ + end_, early.data(), early.size());
    end_ += early.size();
  }
  process();
}

void SocketReader::resume_reading() {
  if (!holding_) return;
  holding_ = false;
  // Called from inside the sink's message(), this only clears holding_. deliver() sees that and
  // consumes the frame after the sink returns, so the payload stays in place while the sink may
  // still be looking at it.
  if (processing_) return;  // the pass that delivered the message goes on from there
  consume(std::exchange(held_frame_, 0));
  if (std::exchange(held_assembled_, false)) {
    assembled_ = relay::PooledBytes();
    fragments_ = {};
  }
  // Frames already in the buffer cause no new socket event, so the loop has to be run from here.
  process();
}

void SocketReader::detach() { sink_ = nullptr; }

void SocketReader::readable() {
  maybe_readable_ = true;
  reads_ = 0;
  // When the reader is not waiting, for instance while a message is held, the event is only noted
  // in maybe_readable_. The edge will not be repeated, and the next receive() relies on that flag
  // to read.
  if (std::exchange(waiting_, false)) process();
}

bool SocketReader::receive() {
  if (!maybe_readable_) {
    waiting_ = true;
    return false;
  }
  if (reads_ == kReadsInARow) {
    waiting_ = true;
    // The socket may still be full, so no new edge need come: the reader posts its own
    // continuation. If readable() runs before it, waiting_ is already cleared and the continuation
    // does not process a second time.
    boost::asio::post(strand_, [reader = shared_from_this()] {
      reader->reads_ = 0;
      if (reader->sink_ && std::exchange(reader->waiting_, false)) reader->process();
    });
    return false;
  }
  // process() calls make_room() first. With no room left, recv would return 0 and be taken for the
  // end of the stream.
  const std::size_t room = capacity_ - end_;
  ssize_t got = 0;
  do {
    got = ::recv(fd_, buffer_ + end_, room, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    ++reads_;
    end_ += static_cast<std::size_t>(got);
    // Short: the socket had no more, and the next bytes make it readable again.
    if (static_cast<std::size_t>(got) < room) maybe_readable_ = false;
    return true;
  }
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    maybe_readable_ = false;
    waiting_ = true;
    return false;
  }
  // A peer that closes its side without a Close frame is reported to the sink as a failure.
  // Success is kept for handle_close().
  const boost::system::error_code error =
      got == 0 ? boost::system::error_code(boost::asio::error::eof)
               : boost::system::error_code(errno, boost::system::system_category());
  end(tandor::fail(error.message()));
  return false;
}

namespace {

// How many bytes the buffer must hold before the frame can be read; 0 when it holds them.
std::size_t bytes_needed(const std::variant<websocket::NeedBytes, websocket::FrameHead, websocket::Fault>& head,
                         std::size_t unread) {
  if (const auto* need = std::get_if<websocket::NeedBytes>(&head)) return need->total;
  const std::size_t size = std::get<websocket::FrameHead>(head).size();
  // Gives the whole size, not the missing part, since make_room() counts from the first unread
  // byte: a 600-byte frame with 200 bytes unread yields 600.
  return size > unread ? size : 0;
}

}  // namespace

void SocketReader::process() {
  processing_ = true;
  while (sink_ && !ended_ && !holding_) {
    // Taken anew on each pass, because make_room() and consume() may move the bytes or change the
    // buffer.
    const std::span<const std::uint8_t> unread(buffer_ + start_, end_ - start_);
    auto head = websocket::read_frame_head(unread, fragments_, max_message_);
    if (const auto* fault = std::get_if<websocket::Fault>(&head)) {
      fail(*fault);
      break;
    }
    if (const std::size_t needed = bytes_needed(head, unread.size()); needed > 0) {
      make_room(needed);
      if (receive()) continue;
      break;
    }
    handle_frame(std::get<websocket::FrameHead>(head));
  }
  processing_ = false;
}

void SocketReader::handle_frame(const websocket::FrameHead& frame) {
  sink_->heard();
  std::uint8_t* payload = buffer_ + start_ + frame.header_size;
  // Unmasking happens in place and a second run would undo it, so this is reached only with a
  // whole frame, and each branch below consumes the frame, holds it or ends reading.
  websocket::unmask({payload, frame.payload_size}, frame.mask);
  const std::string_view bytes(reinterpret_cast<const char*>(payload), frame.payload_size);

  if (frame.opcode == websocket::Opcode::Ping || frame.opcode == websocket::Opcode::Pong) {
    if (frame.opcode == websocket::Opcode::Ping) writer_->answer_ping({payload, frame.payload_size});
    consume(frame.size());
  } else if (frame.opcode == websocket::Opcode::Close) {
    handle_close({payload, frame.payload_size});
  } else if (frame.fin && !fragments_.open) {
    const bool text = frame.opcode == websocket::Opcode::Text;
    if (text && !websocket::valid_utf8(bytes)) {
      fail(kNotUtf8);
    } else {
      deliver(text, bytes, frame.size());
    }
  } else {
    handle_fragment(frame, bytes);
  }
}

void SocketReader::handle_close(std::span<const std::uint8_t> payload) {
  auto code = websocket::read_close_payload(payload);
  if (const auto* fault = std::get_if<websocket::Fault>(&code)) {
    fail(*fault);
    return;
  }
  writer_->close_with(std::get<std::uint16_t>(code));
  end(Status{});
}

// A fragment is gathered in a block of its own until the message is whole.
void SocketReader::handle_fragment(const websocket::FrameHead& frame, std::string_view bytes) {
  if (!fragments_.open) {
    fragments_ = {.open = true, .text = frame.opcode == websocket::Opcode::Text, .bytes = 0};
    // The block has the size of the largest message from the start, so later fragments are
    // appended without moving earlier ones.
    assembled_ = relay::PooledBytes(max_message_);
  }
  std::memcpy(assembled_.data() + fragments_.bytes, bytes.data(), bytes.size());
  fragments_.bytes += bytes.size();
  consume(frame.size());
  if (!frame.fin) return;
  const std::string_view whole(assembled_.data(), fragments_.bytes);
  // Checked on the whole message only, since a character may be split between two fragments.
  if (fragments_.text && !websocket::valid_utf8(whole)) {
    fail(kNotUtf8);
    return;
  }
  held_assembled_ = true;
  // The last fragment's frame was consumed above, so no buffer bytes are left to release;
  // held_assembled_ marks the block for release instead.
  deliver(fragments_.text, whole, 0);
}

bool SocketReader::deliver(bool text, std::string_view payload, std::size_t frame_size) {
  // Set before the call so that a resume_reading() from within it has something to clear. The
  // message goes on if the sink returns true or has resumed by then.
  holding_ = true;
  held_frame_ = frame_size;
  if (sink_->message(text, payload)) holding_ = false;
  if (holding_) return false;
  consume(std::exchange(held_frame_, 0));
  if (std::exchange(held_assembled_, false)) {
    assembled_ = relay::PooledBytes();
    fragments_ = {};
  }
  return true;
}

void SocketReader::make_room(std::size_t size) {
  const std::size_t unread = end_ - start_;
  if (capacity_ - start_ >= size) return;
  // With 512 bytes of capacity and start_ at 400, a 200-byte frame does not fit in the last 112
  // bytes, so the unread ones move to the front. Coming from a large block, they must be copied
  // before that block is released.
  if (size <= kBufferBytes) {
    std::memmove(own_.data(), buffer_ + start_, unread);
    if (buffer_ != own_.data()) large_ = relay::PooledBytes();
    buffer_ = own_.data();
    capacity_ = kBufferBytes;
  } else if (buffer_ != own_.data() && capacity_ >= size) {
    std::memmove(buffer_, buffer_ + start_, unread);
  } else {
    relay::PooledBytes larger(size);
    std::memcpy(larger.data(), buffer_ + start_, unread);
    large_ = std::move(larger);
    buffer_ = reinterpret_cast<std::uint8_t*>(large_.data());
    capacity_ = large_.capacity();
  }
  start_ = 0;
  end_ = unread;
}

void SocketReader::consume(std::size_t size) {
  start_ += size;
  // While unread bytes remain, only start_ advances and a large block stays in use, as the next
  // frame's bytes lie in it.
  if (start_ != end_) return;
  start_ = end_ = 0;
  if (buffer_ != own_.data()) {
    // The large frame is done: its block goes back to the pool.
    large_ = relay::PooledBytes();
    buffer_ = own_.data();
    capacity_ = kBufferBytes;
  }
}

void SocketReader::end(Status how) {
  // Set before the sink is told, so nothing it calls from there can start the loop again.
  ended_ = true;
  if (sink_) sink_->ended(std::move(how));
}

void SocketReader::fail(const websocket::Fault& fault) {
  writer_->close_with(fault.close_code);
  end(tandor::fail(std::string(fault.reason)));
}

}  // namespace tandor::relay::server
