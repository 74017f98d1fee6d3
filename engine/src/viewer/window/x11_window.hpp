#pragma once
// The native side of the viewer window on X11: display facts (DPI, monitors, work area, whether
// a window manager runs), creating the borderless window, EWMH requests and putting RGBA pixels
// on screen. Xlib stays out of this header; its macros collide with ours.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "engine/src/viewer/placement.hpp"
#include "engine/src/viewer/window/surface_painting.hpp"

struct _XDisplay;
struct _XGC;

namespace tandor::engine::viewer {

using XWindow = unsigned long;
using XAtom = unsigned long;

struct ViewerAtoms {
  XAtom wm_protocols = 0;
  XAtom wm_delete_window = 0;
  XAtom net_wm_state = 0;
  XAtom net_wm_state_above = 0;
  XAtom net_wm_state_fullscreen = 0;
  XAtom net_wm_moveresize = 0;
  XAtom net_wm_pid = 0;
  XAtom net_wm_name = 0;
  XAtom net_wm_user_time = 0;
  XAtom utf8_string = 0;
  XAtom motif_wm_hints = 0;
  XAtom net_supporting_wm_check = 0;
  XAtom net_workarea = 0;
  XAtom net_current_desktop = 0;
};

ViewerAtoms intern_viewer_atoms(_XDisplay* display);

// Runs `request` and waits for the server: the X error code it raised, 0 for none.
int x_error_code_of(_XDisplay* display, const std::function<void()>& request);

// Xft.dpi out of the resource manager string; nothing when absent or not a positive number.
std::optional<std::uint32_t> xft_dpi_from_resources(std::string_view resources);
// Xft.dpi when set, else the screen's physical DPI, else 96.
std::uint32_t read_display_dpi(_XDisplay* display);

// Monitor rectangles from XRandR, the primary one first; the whole screen without XRandR.
std::vector<Rect> read_monitors(_XDisplay* display);
// The primary monitor's work area (see `monitor_work_area`).
Rect read_work_area(_XDisplay* display, const ViewerAtoms& atoms);

// A window manager announces itself with _NET_SUPPORTING_WM_CHECK on the root.
bool window_manager_running(_XDisplay* display, const ViewerAtoms& atoms);

// The masks of a TrueColor visual of 24 or 32 bits; nothing for any other visual.
struct PixelFormat {
  unsigned long red_mask = 0;
  unsigned long green_mask = 0;
  unsigned long blue_mask = 0;
  int depth = 0;
};
std::optional<PixelFormat> read_pixel_format(_XDisplay* display);
unsigned long pixel_value(const PixelFormat& format, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

struct WindowRequest {
  std::string title;
  Rect rect;
  bool monitor = false;  // kept above and shown without taking the focus
};

// Creates the window unmapped, with its title, class, pid, protocols, no decorations and the
// backdrop colour as background. The X error code on failure.
Result<XWindow> create_viewer_window(_XDisplay* display, const ViewerAtoms& atoms, const WindowRequest& request,
                                     const PixelFormat& format);

// The window's rectangle in root coordinates; nothing when it is gone.
std::optional<Rect> window_rect(_XDisplay* display, XWindow window);

// Adds or removes one _NET_WM_STATE entry through the window manager. False when the request
// could not be sent.
bool change_wm_state(_XDisplay* display, const ViewerAtoms& atoms, XWindow window, XAtom state, bool add);

// Hands an interactive move (no edge) or resize to the window manager.
void start_wm_move_resize(_XDisplay* display, const ViewerAtoms& atoms, XWindow window, int root_x, int root_y,
                          std::optional<ResizeEdge> edge);

// Lets the window manager keep the video's shape while the user resizes; 0 x 0 drops it.
void set_aspect_hint(_XDisplay* display, XWindow window, std::uint32_t width, std::uint32_t height);

// Puts `pixels` (RGBA) at their client position. The X error code on failure.
std::optional<int> put_pixels(_XDisplay* display, XWindow window, _XGC* gc, const PixelFormat& format,
                              const PixelBuffer& pixels);

}  // namespace tandor::engine::viewer
