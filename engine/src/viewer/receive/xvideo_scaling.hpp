#pragma once
// What the XVideo sink is given. It scales in hardware, but what it scales up it blurs, and the
// controls are blended into its input: so where the window is larger than the picture, the
// picture is scaled to the window first (a small video in a large window keeps sharp controls;
// scaling up in software is cheap, as the source is the smaller side), and everywhere else it
// reaches the sink at its own size and the hardware shrinks or shows it.

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "common/error.hpp"
#include "engine/src/overlay/overlay_state.hpp"

namespace tandor::engine::viewer {

struct PictureSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// The picture fitted into the window, in even pixels, when that is larger than the picture;
// nothing (the picture as it comes) when it is not, or when a size is not known yet.
std::optional<PictureSize> xvideo_input_size(PictureSize picture, PictureSize window);

// Keeps `size_filter`'s caps at `xvideo_input_size` of the overlay's picture (its display size)
// and window, checked with every frame that enters `scaler`, so a resize renegotiates before the
// next frame is scaled.
Status follow_window_size(GstElement* scaler, GstElement* size_filter, std::shared_ptr<overlay::OverlayState> state);

}  // namespace tandor::engine::viewer
