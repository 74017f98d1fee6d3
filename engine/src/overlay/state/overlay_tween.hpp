#pragma once
// One animated float of the overlay: a quintic ease-out from `from` to `to`.

#include <chrono>

#include "common/clock.hpp"

namespace tandor::engine::overlay {

struct OverlayTween {
  Clock::MonotonicTime start{};
  std::chrono::nanoseconds duration{0};
  float from = 0;
  float to = 0;

  float value_at(Clock::MonotonicTime now) const;
  // A new target starts from the current value; an equal one leaves a running animation alone.
  void retarget(float target, std::chrono::nanoseconds length, Clock::MonotonicTime now);
  void snap(float target);
};

// Time since `since`; an instant after `now` counts as none.
std::chrono::nanoseconds elapsed_since(Clock::MonotonicTime since, Clock::MonotonicTime now);
float ease_out_quint(float p);

}  // namespace tandor::engine::overlay
