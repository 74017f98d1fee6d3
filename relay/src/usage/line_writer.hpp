#pragma once
// Usage lines go to stdout from a ring of their own: the meter closes windows under the room
// table's lock, and a stdout nobody drains must not freeze the rooms. When the ring is full the
// newest line is dropped and counted instead of waiting.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/error.hpp"
#include "common/line_ring.hpp"
#include "relay/src/usage/usage_window.hpp"

namespace tandor::relay::usage {

// An hour of minutes, beyond what the pipe itself holds.
inline constexpr std::size_t kUsageLineQueue = 64;

class UsageLineWriter final : public UsageSink {
 public:
  // Starts the "usage-writer" thread.
  static Result<std::shared_ptr<UsageLineWriter>> start(std::size_t capacity = kUsageLineQueue);

  // Queues the window's line; never waits for the write.
  void print_usage_snapshot(const UsageWindow& window) override;

  // Lines lost because the queue was full.
  std::uint64_t dropped_lines() const;

 private:
  explicit UsageLineWriter(std::shared_ptr<output::LineRing> ring) : ring_(std::move(ring)) {}

  std::shared_ptr<output::LineRing> ring_;
};

}  // namespace tandor::relay::usage
