#include "engine/src/capture/read_pacing.hpp"

#include <algorithm>

namespace tandor::engine::capture {

std::optional<ReadPacing::Window> ReadPacing::next() const {
  if (!last_read_) return std::nullopt;
  return Window{.earliest = std::max(*last_read_ + period_ / 2, line_), .latest = *last_read_ + period_ * 2};
}

void ReadPacing::read_at(std::uint64_t now) {
  if (!last_read_) {
    // The first read gives the line a period of credit: the window's paints have a phase of
    // their own, and a line a period ahead of the first read would hold every paint until its
    // moment on that grid, a fixed wait of up to a period for the whole share.
    line_ = now;
  } else {
    // A line left behind by a still window or a stall would allow a burst.
    line_ = std::max(line_ + period_, now);
  }
  last_read_ = now;
}

}  // namespace tandor::engine::capture
