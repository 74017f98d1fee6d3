#pragma once
// Usage lines go to stdout from a thread of their own: the meter closes windows under the room
// table's lock, and a stdout nobody drains must not freeze the rooms. Lines wait in a bounded
// queue; when it is full the newest line is dropped and counted instead of waiting.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "common/error.hpp"
#include "relay/src/usage/usage_window.hpp"

namespace tandor::signal::usage {

// An hour of minutes, beyond what the pipe itself holds.
inline constexpr std::size_t kUsageLineQueue = 64;

class UsageLineWriter final : public UsageSink {
 public:
  // Starts the "usage-writer" thread.
  static Result<std::shared_ptr<UsageLineWriter>> start(std::size_t capacity = kUsageLineQueue);

  UsageLineWriter(const UsageLineWriter&) = delete;
  UsageLineWriter& operator=(const UsageLineWriter&) = delete;
  // Lets the thread write what is queued for a moment, then leaves it behind if stdout is stuck.
  ~UsageLineWriter() override;

  // Queues the window's line; never waits for the write.
  void print_usage_snapshot(const UsageWindow& window) override;

  // Lines lost because the queue was full.
  std::uint64_t dropped_lines() const;

 private:
  struct Shared;

  UsageLineWriter(std::shared_ptr<Shared> shared, std::thread thread);
  static void write_queued_lines(Shared& shared);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace tandor::signal::usage
