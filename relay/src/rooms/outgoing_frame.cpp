#include "relay/src/rooms/outgoing_frame.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "relay/src/server/websocket_frames.hpp"

namespace tandor::relay {
namespace detail {

struct PooledBlock {
  std::atomic<std::uint32_t> refs{1};
  std::uint32_t capacity = 0;
  std::uint8_t size_class = 0;  // kUnpooled: a block of its own size, freed when released
  std::uint8_t head_offset = 0;  // where a frame's head starts in bytes()
  std::uint32_t payload_size = 0;
  PooledBlock* next_free = nullptr;

  char* bytes() { return reinterpret_cast<char*>(this + 1); }
};

}  // namespace detail

namespace {

using detail::PooledBlock;

// Block sizes, each four times the last: a candidate, a short offer, a long one, and the largest
// frame either way (a client's head is up to 14 bytes).
constexpr std::array<std::size_t, 5> kClassBytes = {256, 1024, 4096, 16'384, OutgoingFrame::kMaxPayload + 16};
// What the pool keeps for reuse per size; blocks beyond it go back to the allocator.
constexpr std::size_t kKeptBytesPerClass = 512 * 1024;
// The relay's own messages are not bounded by the client's limit (a re-encoded one may outgrow
// it); the rare larger frame gets a block of its own.
constexpr std::uint8_t kUnpooled = 0xff;

PooledBlock* new_block(std::size_t capacity, std::uint8_t size_class) {
  void* memory = ::operator new(sizeof(PooledBlock) + capacity);
  auto* block = new (memory) PooledBlock;
  block->capacity = static_cast<std::uint32_t>(capacity);
  block->size_class = size_class;
  return block;
}

void delete_block(PooledBlock* block) {
  block->~PooledBlock();
  ::operator delete(block);
}

class Pool {
 public:
  PooledBlock* take(std::size_t size) {
    if (size > kClassBytes.back()) return new_block(size, kUnpooled);
    std::size_t size_class = 0;
    while (kClassBytes[size_class] < size) ++size_class;
    {
      std::lock_guard lock(mutex_);
      if (PooledBlock* block = free_[size_class]) {
        free_[size_class] = block->next_free;
        --kept_[size_class];
        block->refs.store(1, std::memory_order_relaxed);
        return block;
      }
    }
    return new_block(kClassBytes[size_class], static_cast<std::uint8_t>(size_class));
  }

  void give_back(PooledBlock* block) {
    const std::size_t size_class = block->size_class;
    if (size_class == kUnpooled) return delete_block(block);
    {
      std::lock_guard lock(mutex_);
      if (kept_[size_class] < kKeptBytesPerClass / kClassBytes[size_class]) {
        block->next_free = free_[size_class];
        free_[size_class] = block;
        ++kept_[size_class];
        return;
      }
    }
    delete_block(block);
  }

 private:
  std::mutex mutex_;
  std::array<PooledBlock*, kClassBytes.size()> free_{};
  std::array<std::size_t, kClassBytes.size()> kept_{};
};

Pool& pool() {
  static Pool* instance = new Pool;  // never destroyed: frames may outlive static destruction
  return *instance;
}

void drop_reference(PooledBlock* block) {
  if (block != nullptr && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) pool().give_back(block);
}

}  // namespace

PooledBytes::PooledBytes(std::size_t size) : block_(pool().take(size)) {}

PooledBytes::PooledBytes(PooledBytes&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}

PooledBytes& PooledBytes::operator=(PooledBytes&& other) noexcept {
  if (this != &other) {
    drop_reference(block_);
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

PooledBytes::~PooledBytes() { drop_reference(block_); }

char* PooledBytes::data() const { return block_->bytes(); }

std::size_t PooledBytes::capacity() const { return block_->capacity; }

OutgoingFrame::OutgoingFrame(std::size_t size) : block_(pool().take(kMaxHeader + size)) {
  auto* end = reinterpret_cast<std::uint8_t*>(block_->bytes() + kMaxHeader);
  const std::uint8_t* head = server::websocket::write_server_head(server::websocket::Opcode::Text, size, end);
  block_->head_offset = static_cast<std::uint8_t>(head - reinterpret_cast<std::uint8_t*>(block_->bytes()));
  block_->payload_size = static_cast<std::uint32_t>(size);
}

OutgoingFrame OutgoingFrame::text(std::string_view text) {
  OutgoingFrame frame(text.size());
  std::memcpy(frame.payload().data(), text.data(), text.size());
  return frame;
}

OutgoingFrame::OutgoingFrame(const OutgoingFrame& other) noexcept : block_(other.block_) {
  if (block_ != nullptr) block_->refs.fetch_add(1, std::memory_order_relaxed);
}

OutgoingFrame& OutgoingFrame::operator=(const OutgoingFrame& other) noexcept {
  if (this != &other) {
    if (other.block_ != nullptr) other.block_->refs.fetch_add(1, std::memory_order_relaxed);
    release();
    block_ = other.block_;
  }
  return *this;
}

void OutgoingFrame::release() { drop_reference(std::exchange(block_, nullptr)); }

std::span<char> OutgoingFrame::payload() { return {block_->bytes() + kMaxHeader, block_->payload_size}; }

std::string_view OutgoingFrame::text() const { return {block_->bytes() + kMaxHeader, block_->payload_size}; }

std::string_view OutgoingFrame::wire() const {
  return {block_->bytes() + block_->head_offset, kMaxHeader - block_->head_offset + block_->payload_size};
}

}  // namespace tandor::relay
