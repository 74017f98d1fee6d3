#pragma once
// Lines handed to a thread of their own for writing, so a reader that stops reading stalls only
// that thread. Queueing never waits: a full ring drops the newest line and counts it, and the
// writer says how many went missing, in one line of its own, at the place where they went missing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.hpp"

namespace tandor::output {

struct LineRingLimits {
  std::size_t lines = 1024;
  std::size_t bytes = 1024 * 1024;  // a few huge lines must not pin memory
};

// "[output] 3 lines dropped: nobody read them in time"
std::string dropped_lines_notice(std::uint64_t dropped);

class LineRing {
 public:
  // Writes one whole line, its line feed included; may block. False when the write failed.
  using Write = std::function<bool(std::string_view line)>;

  // Starts the writer thread, named `thread_name`.
  static Result<std::shared_ptr<LineRing>> start(std::string thread_name, LineRingLimits limits, Write write);

  LineRing(const LineRing&) = delete;
  LineRing& operator=(const LineRing&) = delete;
  // Lets the thread write what is queued for a moment, then leaves it behind if its writes hang.
  ~LineRing();

  // Queues `line` (without its line feed); never waits for a write. False when it was dropped.
  bool push(std::string line);

  // Waits until every queued line is written or `limit` passes. True when nothing is left.
  bool drain(std::chrono::milliseconds limit);

  // Lines lost because the ring was full.
  std::uint64_t dropped_lines() const;

 private:
  struct Shared;

  LineRing(std::shared_ptr<Shared> shared, std::thread thread);
  static void write_queued_lines(Shared& shared, const std::string& thread_name);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace tandor::output
