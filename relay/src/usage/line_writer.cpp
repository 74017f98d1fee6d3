/*
 * Formats each closed window on the caller's thread and leaves only the finished line to the ring,
 * whose own thread does the write to stdout. A failed thread start is returned as an error with
 * the ring's own error as its cause.
 */
#include "relay/src/usage/line_writer.hpp"

#include "common/output.hpp"
#include "relay/src/usage/usage_line.hpp"

namespace tandor::relay::usage {

Result<std::shared_ptr<UsageLineWriter>> UsageLineWriter::start(std::size_t capacity) {
  // Written straight to stdout from this ring's own thread, so the minutes keep their order.
  auto ring = output::LineRing::start("usage-writer", output::LineRingLimits{.lines = capacity},
                                      [](std::string_view line) { return output::write_text(output::Stream::Out, line); });
  if (!ring) return fail(Error("could not start the usage writer thread").caused_by(std::move(ring.error())));
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<UsageLineWriter>(new UsageLineWriter(std::move(*ring)));
}

void UsageLineWriter::print_usage_snapshot(const UsageWindow& window) { ring_->push(usage_line(window)); }

std::uint64_t UsageLineWriter::dropped_lines() const { return ring_->dropped_lines(); }

}  // namespace tandor::relay::usage
