#pragma once
// The picture laid over one decoded frame: edge shade, status pill, close button, watcher chip,
// volume control, pin and full-screen buttons, watcher panel. Also moves the controls' small
// animations, rebuilds the hit list the window tests clicks against, and keeps the last
// composition so an unchanged picture costs no drawing.

#include <vector>

#include "engine/src/overlay/composition/overlay_rectangles.hpp"
#include "engine/src/overlay/overlay_state.hpp"

namespace tandor::engine::overlay {

struct CachedComposition {
  CompositionPtr composition;
  std::vector<RectanglePtr> rectangles;
  std::uint64_t key = 0;
  std::uint32_t pulse_step = 0;
  std::optional<std::size_t> pill_index;
};

// What the last call did, for tests and benchmarks.
enum class ComposeOutcome { Empty, Reused, PillOnly, Full };

// Caller holds `state.mutex`. Nothing when no layer could be made into a rectangle.
CompositionPtr compose_overlay(OverlayState& state, Clock::MonotonicTime now, ComposeOutcome* outcome = nullptr);

}  // namespace tandor::engine::overlay
