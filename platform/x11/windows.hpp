#pragma once
// Top-level windows as the X server and the window manager describe them, plus the few display
// facts capture needs (root size, refresh rate) and the exposure that redraws a window.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/x11/connection.hpp"

namespace tandor::x11 {

struct Geometry {
  int x = 0;  // relative to the root window
  int y = 0;
  int width = 0;
  int height = 0;
};

struct TopLevelWindow {
  WindowId id = 0;
  std::string title{};         // UTF-8 with ill-formed bytes replaced; empty when untitled
  Geometry geometry{};         // the client area
  std::uint32_t pid = 0;       // _NET_WM_PID, 0 when the client did not set it
  bool viewable = false;       // mapped, and every ancestor mapped
  bool override_redirect = false;
  bool transient = false;      // WM_TRANSIENT_FOR is set: a dialog or pop-up of another window
  bool normal_type = true;     // _NET_WM_WINDOW_TYPE absent or NORMAL
};

// Client windows, topmost first: the window manager's stacking list when one runs, otherwise the
// root's children. A window that disappears while it is being read is left out.
Result<std::vector<TopLevelWindow>> list_top_level_windows(const Connection& connection);

Geometry root_geometry(const Connection& connection);

// Fails when `window` does not exist.
Result<Geometry> window_geometry(const Connection& connection, WindowId window);

// Refresh rate of the monitor showing `window` (its centre), or of the primary monitor for the
// whole display. 60 when XRandR is missing or reports less than 2 Hz.
int refresh_rate_hz(const Connection& connection, std::optional<WindowId> window = std::nullopt);

// The rate of one video mode, rounded to whole hertz; 60 when the mode gives less than 2 Hz.
int refresh_rate_from_mode(unsigned long dot_clock, unsigned int h_total, unsigned int v_total);

// Whether the X server is Xwayland, the X server of a Wayland desktop, where the root window holds
// none of the desktop's pixels. Told by the server itself, never by environment variables: DISPLAY
// and WAYLAND_DISPLAY travel apart (ssh, nested servers, a terminal started in another session).
bool is_xwayland(const Connection& connection);

// Sends the window's owner an exposure of the whole window, so it repaints over what is shown;
// nothing is erased first.
Status request_redraw(const Connection& connection, WindowId window);

// The window's _NET_WM_PID, or nothing when the client did not set it (or the window is gone).
std::optional<std::uint32_t> window_pid(const Connection& connection, WindowId window);

// File name of /proc/<pid>/exe, empty when it cannot be read (or pid is 0).
std::string process_image_name(std::uint32_t pid);

}  // namespace tandor::x11
