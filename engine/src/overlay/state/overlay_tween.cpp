/*
 * Computes eased values from a start time and a length, without any per-frame update.
 */
#include "engine/src/overlay/state/overlay_tween.hpp"

#include <algorithm>
#include <cmath>

namespace tandor::engine::overlay {

std::chrono::nanoseconds elapsed_since(Clock::MonotonicTime since, Clock::MonotonicTime now) {
  return now > since ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - since) : std::chrono::nanoseconds{0};
}

// Fast at first, then settling: 0.5 gives 1 - 0.5^5 = 0.96875.
float ease_out_quint(float p) { return 1.0f - std::pow(1.0f - p, 5.0f); }

float OverlayTween::value_at(Clock::MonotonicTime now) const {
  // A zero length, as `snap` sets, stays at 1 and avoids the division.
  float p = 1.0f;
  if (duration.count() > 0) {
    const double ratio = std::chrono::duration<double>(elapsed_since(start, now)).count() /
                         std::chrono::duration<double>(duration).count();
    p = std::min(static_cast<float>(ratio), 1.0f);
  }
  return from + (to - from) * ease_out_quint(p);
}

void OverlayTween::retarget(float target, std::chrono::nanoseconds length, Clock::MonotonicTime now) {
  if (target == to && !std::isnan(target)) return;
  // Must come first, as `value_at` reads the fields overwritten below.
  from = value_at(now);
  to = target;
  start = now;
  duration = length;
}

void OverlayTween::snap(float target) {
  from = to = target;
  duration = std::chrono::nanoseconds{0};
}

}  // namespace tandor::engine::overlay
