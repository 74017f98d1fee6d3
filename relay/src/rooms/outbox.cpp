/*
 * Keeps frames in a ring that offer() fills and take() empties, under one mutex. A frame's bytes
 * count as queued, then as held until written() reports them. A take() that finds nothing arms the
 * wake, and the next offer() or nudge() disarms it and runs it once.
 */
#include "relay/src/rooms/outbox.hpp"

#include <algorithm>
#include <utility>

namespace tandor::relay {

Outbox::Outbox(OutboxLimits limits)
    : limits_{.frames = std::min(limits.frames, kOutgoingQueueCapacity), .bytes = limits.bytes} {}

async::TrySend Outbox::offer(OutgoingFrame frame) {
  const std::size_t size = frame.text().size();
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return async::TrySend::Closed;
    // The subtraction can't wrap, because admitted frames together stay within the limit: with a
    // limit of 100, 60 queued and 30 held, 10 bytes fit and 11 don't.
    if (count_ + held_frames_ >= limits_.frames || size > limits_.bytes - bytes_ - held_bytes_) {
      return async::TrySend::Full;
    }
    // Must come before the index below: the ring starts empty, and a remainder by zero is
    // undefined.
    if (count_ == ring_.size()) grow();
    ring_[(first_ + count_) % ring_.size()] = std::move(frame);
    ++count_;
    bytes_ += size;
    wake = std::exchange(armed_, false);
  }
  if (wake) wake_();
  return async::TrySend::Sent;
}

bool Outbox::nudge() {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    nudged_ = true;
    wake = std::exchange(armed_, false);
  }
  if (wake) wake_();
  return true;
}

void Outbox::on_arrival(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

std::size_t Outbox::take(std::span<OutgoingFrame> into, bool& nudged) {
  std::lock_guard lock(mutex_);
  const std::size_t taken = std::min(count_, into.size());
  for (std::size_t i = 0; i < taken; ++i) {
    OutgoingFrame& slot = ring_[first_];
    const std::size_t size = slot.text().size();
    bytes_ -= size;
    held_bytes_ += size;
    into[i] = std::move(slot);
    first_ = (first_ + 1) % ring_.size();
  }
  count_ -= taken;
  held_frames_ += taken;
  nudged = std::exchange(nudged_, false);
  armed_ = taken == 0 && !nudged && !closed_ && wake_ != nullptr;
  return taken;
}

void Outbox::written(std::size_t frames, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // Clamped so that a report arriving after close() has zeroed the counts can't wrap them.
  held_frames_ -= std::min(frames, held_frames_);
  held_bytes_ -= std::min(bytes, held_bytes_);
}

void Outbox::close() {
  std::vector<OutgoingFrame> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  nudged_ = false;
  armed_ = false;
  dropped.swap(ring_);  // released after the lock: a frame's block goes back to the pool
  first_ = 0;
  count_ = 0;
  bytes_ = 0;
  held_frames_ = 0;
  held_bytes_ = 0;
}

// Under the lock, with the ring full.
void Outbox::grow() {
  // Sizes go 4, 8, 16, 32, 64; copying from first_ puts the oldest frame at index 0.
  std::vector<OutgoingFrame> larger(std::min(std::max<std::size_t>(4, 2 * ring_.size()), kOutgoingQueueCapacity));
  for (std::size_t i = 0; i < count_; ++i) larger[i] = std::move(ring_[(first_ + i) % ring_.size()]);
  ring_.swap(larger);
  first_ = 0;
}

}  // namespace tandor::relay
