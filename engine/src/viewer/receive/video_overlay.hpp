#pragma once
// The overlay element of the viewer's video branch: its caps and draw handlers, the idle redraw
// behind it, and the blend of its compositions at the video sink.

#include <gst/gst.h>

#include <memory>

#include "common/error.hpp"
#include "engine/src/overlay/overlay_state.hpp"
#include "engine/src/viewer/window/playback_window.hpp"

namespace tandor::engine::viewer {

// Wires the overlaycomposition element to the window's overlay state. Fails only when the
// fallback composition cannot be built; a missing idle redraw is reported and tolerated.
Status install_video_overlay(GstElement* overlay, const PlaybackWindowHandles& handles);

// Moves the blend of the controls from the installed overlay element to the frames `sink`
// takes, after conversion and scaling, and raises `presented` with the sink's first frame.
Status present_overlay_at_sink(GstElement* overlay, GstElement* sink, const std::shared_ptr<overlay::OverlayState>& state);

}  // namespace tandor::engine::viewer
