#pragma once
// One message as the relay writes it to a client: a whole WebSocket text frame, header and
// payload in one block from a pool. Copies share the block, so one frame can wait in many
// connections' queues (a closed room's notice to each viewer); it goes back to the pool when the
// last copy is dropped. A relay forwards thousands of messages a second: taking a block from the
// pool costs far less than the allocations of a string per message.

#include <cstddef>
#include <span>
#include <string_view>

namespace tandor::relay {

namespace detail {
struct PooledBlock;
}

// Bytes of a block from the pool, owned by one holder; for the reader's buffers.
class PooledBytes {
 public:
  PooledBytes() = default;
  // At least `size` bytes.
  explicit PooledBytes(std::size_t size);
  PooledBytes(PooledBytes&& other) noexcept;
  PooledBytes& operator=(PooledBytes&& other) noexcept;
  PooledBytes(const PooledBytes&) = delete;
  PooledBytes& operator=(const PooledBytes&) = delete;
  ~PooledBytes();

  explicit operator bool() const { return block_ != nullptr; }
  char* data() const;
  std::size_t capacity() const;

 private:
  detail::PooledBlock* block_ = nullptr;
};

class OutgoingFrame {
 public:
  // The largest payload a client may send, and a frame header's bytes at most.
  static constexpr std::size_t kMaxPayload = 65'536;
  static constexpr std::size_t kMaxHeader = 10;

  OutgoingFrame() = default;
  // A text frame of `size` payload bytes, written through payload() before it is shared.
  explicit OutgoingFrame(std::size_t size);
  // A text frame carrying `text`.
  static OutgoingFrame text(std::string_view text);

  OutgoingFrame(const OutgoingFrame& other) noexcept;
  OutgoingFrame& operator=(const OutgoingFrame& other) noexcept;
  OutgoingFrame(OutgoingFrame&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  OutgoingFrame& operator=(OutgoingFrame&& other) noexcept {
    if (this != &other) {
      if (block_ != nullptr) release();
      block_ = other.block_;
      other.block_ = nullptr;
    }
    return *this;
  }
  // Empty frames are the common case in a writer's batch: dropping one costs nothing.
  ~OutgoingFrame() {
    if (block_ != nullptr) release();
  }

  explicit operator bool() const { return block_ != nullptr; }
  std::span<char> payload();
  std::string_view text() const;
  // Header and payload, as they go on the wire.
  std::string_view wire() const;

 private:
  void release();

  detail::PooledBlock* block_ = nullptr;
};

}  // namespace tandor::relay
