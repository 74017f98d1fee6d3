#pragma once
// The controls' small animations, moved on once a composition: the hover and toggle tweens, the
// watcher panel's hover that lingers after the pointer leaves, and the viewer count's slide.

#include <chrono>

#include "common/clock.hpp"
#include "engine/src/overlay/overlay_state.hpp"

namespace tandor::engine::overlay {

// How long the status pill's viewer count takes to slide to a new number.
inline constexpr std::chrono::milliseconds kCountSlide{180};

void move_control_animations(OverlayState& state, Clock::MonotonicTime now);

}  // namespace tandor::engine::overlay
