#pragma once
// Where the controls meet the picture. Blended into the decoded frame they would be scaled with
// the video (soft over a small video in a large window) and cost a software blend of the whole
// frame before conversion; so the draw handler leaves each frame's composition here, and a probe
// on the sink's input blends it into the frame the sink is about to show, after conversion and
// scaling, at the window's resolution. The same probe notes the sink's first frame.

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "common/error.hpp"
#include "engine/src/overlay/composition/overlay_rectangles.hpp"

namespace tandor::engine::overlay {

struct OverlayHandoff {
  std::mutex mutex;
  bool at_sink = false;        // a sink probe blends; the overlay element blends nothing
  CompositionPtr composition;  // the one drawn for the frame now on its way to the sink
  float frame_width = 0;       // the video frame it was laid out in
  float frame_height = 0;
};

// Leaves the composition for the sink when one blends there; false (and `composition` kept)
// when the overlay element must blend it itself.
bool hand_over_composition(OverlayHandoff& handoff, CompositionPtr& composition, float frame_width,
                           float frame_height);

// The probe on the sink's "sink" pad: every frame gets the latest composition and raises
// `presented`.
Status blend_overlay_at_sink(GstElement* sink, std::shared_ptr<OverlayHandoff> handoff,
                             std::shared_ptr<std::atomic<bool>> presented);

}  // namespace tandor::engine::overlay
