#pragma once
// "tandorwindowsrc": a live source of one window's own pixels (see platform/x11/window_pixels),
// in BGRx at the window's current size. It reads the window as soon as it draws, at most at the
// frame rate downstream asks for, and every two frame periods while it stays still. A resize
// changes its caps; the capture chain scales every size to the one fixed at start. While the
// window is unmapped, or once it is gone, the last picture is sent again, so the stream goes on
// until the window watch ends the run. Property "xid": the window.

#include "common/error.hpp"

namespace tandor::engine::capture {

inline constexpr const char* kWindowSourceFactory = "tandorwindowsrc";

// Makes the element known to this process's GStreamer registry; safe to call more than once.
void register_window_source();

}  // namespace tandor::engine::capture
