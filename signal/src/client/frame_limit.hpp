#pragma once
// The WebSocket layer bounds whole messages but not single frames. This stream sits under it,
// watches the frame headers as the bytes arrive, and fails the read that brings a header
// announcing a frame above the limit, before its payload is taken in. It also counts every byte
// that arrives, pongs and other control frames included, which the layer above never shows.

#include <array>
#include <atomic>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace tandor::signal::client {

// Follows frame boundaries in the bytes a client receives: first the handshake answer's head
// (frames follow only a 101 answer, which has no body), then frame after frame.
class FrameTracker {
 public:
  explicit FrameTracker(std::uint64_t max_payload) : max_payload_(max_payload) {}
  // False once a frame header announces more than the limit.
  bool feed(const std::uint8_t* bytes, std::size_t size);

 private:
  bool skip_head(std::uint8_t byte);

  std::uint64_t max_payload_;
  enum class Phase { Head, Frames, Off } phase_ = Phase::Head;
  std::string head_{};
  std::array<std::uint8_t, 14> header_{};
  std::size_t have_ = 0;
  std::size_t need_ = 2;
  std::uint64_t remaining_ = 0;
  bool in_payload_ = false;
  bool failed_ = false;
};

template <class NextLayer>
class FrameLimitedStream {
 public:
  using executor_type = typename NextLayer::executor_type;

  template <class... Args>
  explicit FrameLimitedStream(std::uint64_t max_payload, Args&&... args)
      : next_(std::forward<Args>(args)...), tracker_(std::make_shared<FrameTracker>(max_payload)) {}

  NextLayer& next_layer() { return next_; }
  // Bytes received so far, readable from any thread.
  std::uint64_t received_bytes() const { return received_->load(std::memory_order_relaxed); }
  const NextLayer& next_layer() const { return next_; }
  executor_type get_executor() { return next_.get_executor(); }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
        [this](auto inner, const Buffers& into) {
          auto slot = boost::asio::get_associated_cancellation_slot(inner);
          auto executor = boost::asio::get_associated_executor(inner, next_.get_executor());
          next_.async_read_some(
              into, boost::asio::bind_cancellation_slot(
                        slot, boost::asio::bind_executor(
                                  executor, [tracker = tracker_, received = received_, into, inner = std::move(inner)](
                                                boost::beast::error_code ec, std::size_t n) mutable {
                                    received->fetch_add(n, std::memory_order_relaxed);
                                    if (!ec && !inspect(*tracker, into, n)) {
                                      ec = boost::beast::websocket::error::buffer_overflow;
                                    }
                                    std::move(inner)(ec, n);
                                  })));
        },
        handler, buffers);
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return next_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  template <class Buffers>
  static bool inspect(FrameTracker& tracker, const Buffers& buffers, std::size_t size) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); size > 0 && it != boost::asio::buffer_sequence_end(buffers);
         ++it) {
      boost::asio::const_buffer piece(*it);
      std::size_t take = std::min(size, piece.size());
      if (!tracker.feed(static_cast<const std::uint8_t*>(piece.data()), take)) return false;
      size -= take;
    }
    return true;
  }

  NextLayer next_;
  std::shared_ptr<FrameTracker> tracker_;
  std::shared_ptr<std::atomic<std::uint64_t>> received_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

template <class NextLayer>
void teardown(boost::beast::role_type role, FrameLimitedStream<NextLayer>& stream, boost::beast::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class NextLayer, class Handler>
void async_teardown(boost::beast::role_type role, FrameLimitedStream<NextLayer>& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace tandor::signal::client
