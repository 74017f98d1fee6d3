#pragma once
// Where the viewer window stands and how big it is, as pure arithmetic over rectangles. The
// window thread gathers the inputs (DPI, work areas, monitor rectangles, the window's current
// geometry) from X11 and applies the rectangles these functions return; nothing here talks to
// the display.
//
// The viewer window is borderless (_MOTIF_WM_HINTS), so its window rectangle and its client
// rectangle are the same: there are no frame extents to add or subtract anywhere below.

#include <cstdint>
#include <optional>
#include <span>

namespace tandor::engine::viewer {

inline constexpr std::uint32_t kBaseDpi = 96;
inline constexpr std::uint32_t kMaxCascade = 5;  // higher numbers stack on the sixth position
inline constexpr std::int32_t kCascadeStep = 32;  // logical pixels per cascade position
inline constexpr std::int32_t kMonitorMargin = 24;  // logical pixels from the work area's corner

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Edges are exclusive on the right and bottom, so width = right - left.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  Size size() const { return {width(), height()}; }
  static Rect at(Point origin, Size size) {
    return {origin.x, origin.y, origin.x + size.width, origin.y + size.height};
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The screen facts placement depends on, read once per decision by the window thread.
struct PlacementEnvironment {
  Rect work_area;                  // the primary monitor's work area, see `monitor_work_area`
  std::uint32_t dpi = kBaseDpi;  // Xft.dpi, or the X screen's physical DPI when unset
};

// The primary monitor's work area. _NET_WORKAREA spans the whole virtual desktop, so it is
// intersected with the monitor's XRandR rectangle; without a window manager's work area, or
// when the two do not overlap, the whole monitor is used.
Rect monitor_work_area(Rect monitor, std::optional<Rect> net_workarea);

// The monitor a window belongs to: the one it overlaps most, else the closest one. Empty when
// no monitor is known.
std::optional<Rect> nearest_monitor(Rect window, std::span<const Rect> monitors);

// The window size at creation: logical size scaled by DPI, each side clamped to the work area.
Size creation_size(Size logical, PlacementEnvironment environment);

// The first position of a window of `size`: monitor windows in the bottom-right corner of the
// work area, friend windows centred and moved down-right by their cascade position.
Point place_viewer_window(bool monitor, std::uint32_t cascade, Size size,
                          PlacementEnvironment environment);

// The largest size of the video's shape inside `box`; 0 x 0 for an empty box.
Size fit_to_box(Size box, std::uint32_t video_width, std::uint32_t video_height);

// Window style as far as full screen changes it: full screen drops the resize borders.
struct WindowStyle {
  bool resize_borders = true;
  friend bool operator==(const WindowStyle&, const WindowStyle&) = default;
};

struct SavedPlacement {
  WindowStyle style;
  Rect rect;
  friend bool operator==(const SavedPlacement&, const SavedPlacement&) = default;
};

// The window thread's placement bookkeeping for one window.
struct PlacementState {
  bool monitor = false;
  std::uint32_t cascade = 0;
  Size base;  // the box fits are made in; the creation size until the user resizes
  std::uint32_t video_width = 0;
  std::uint32_t video_height = 0;
  Size size_at_move_start;
  std::optional<SavedPlacement> saved_placement;  // present exactly while full screen

  bool full_screen() const { return saved_placement.has_value(); }
};

// A new video size. Returns the window rectangle to apply, or nothing when the size is empty,
// the window is full screen (the size is then applied when full screen ends) or its rectangle
// could not be read (`window` empty). A size that is not empty is kept in every case.
std::optional<Rect> fit_window_to_video(PlacementState& state, std::uint32_t video_width,
                                        std::uint32_t video_height, std::optional<Rect> window,
                                        PlacementEnvironment environment);

enum class ResizeEdge { Left, Right, Top, TopLeft, TopRight, Bottom, BottomLeft, BottomRight };

// The user's proposed rectangle during an edge drag, corrected to the video's shape. Nothing
// while the video size is unknown or the proposal is empty.
std::optional<Rect> keep_aspect_while_sizing(Rect proposed, ResizeEdge edge,
                                             std::uint32_t video_width,
                                             std::uint32_t video_height);

// A user move or resize: a changed size becomes the new box, a plain move leaves it alone.
void begin_move_or_resize(PlacementState& state, Size window);
void end_move_or_resize(PlacementState& state, Size window);

// A DPI change with the rectangle suggested for the new DPI; returns the rectangle to apply.
Rect follow_dpi_change(PlacementState& state, Rect suggested);

// The overlay scale for a window DPI; nothing when the DPI is unknown (0).
std::optional<float> overlay_scale_for_dpi(std::uint32_t dpi);

struct FullScreenChange {
  Rect rect;          // where the window goes
  WindowStyle style;  // the style it gets
  bool raise = false;  // entering also brings the window to the top of the stack
  bool full_screen = false;  // the new state, for the overlay's expand or collapse icon
  // After leaving: refit with the stored video size, which may have changed meanwhile.
  bool refit_after = false;
};

// F11, Esc in full screen, the expand or collapse control. Entering needs the rectangle of the
// window's monitor; without one nothing changes and nothing is returned.
std::optional<FullScreenChange> toggle_full_screen(PlacementState& state, WindowStyle style,
                                                   Rect window, std::optional<Rect> monitor);

}  // namespace tandor::engine::viewer
