#pragma once
// The draw decision for one frame: the controls alone, or, from the moment the connection is
// connected, the connection surface laid under them and faded out over about 0.42 s (held at
// full strength up to 1 s while the sink has not presented a frame).

#include "engine/src/overlay/composition/overlay_rectangles.hpp"
#include "engine/src/overlay/overlay_state.hpp"

namespace tandor::engine::overlay {

// Caller holds `state.mutex`. Never nothing: the fallback stands in for a missing composition.
CompositionPtr overlay_frame_composition(OverlayState& state, Clock::MonotonicTime now,
                                         GstVideoOverlayComposition* fallback);

}  // namespace tandor::engine::overlay
