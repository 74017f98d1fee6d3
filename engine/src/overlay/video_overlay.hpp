#pragma once
// The overlay element of the viewer's video branch: its caps and draw handlers, the idle redraw
// behind it and the sink's presentation hook.

#include <gst/gst.h>

#include <memory>

#include "common/error.hpp"
#include "engine/src/overlay/overlay_state.hpp"
#include "engine/src/viewer/window/playback_window.hpp"

namespace tandor::engine::overlay {

// Wires the overlaycomposition element to the window's overlay state. Fails only when the
// fallback composition cannot be built; a missing idle redraw is reported and tolerated.
Status install_video_overlay(GstElement* overlay, const viewer::PlaybackWindowHandles& handles);

// Raises `presented` when the sink reports a presented frame; sinks without "emit-present"
// are left alone.
void hook_sink_present(GstElement* sink, const std::shared_ptr<OverlayState>& state);

}  // namespace tandor::engine::overlay
