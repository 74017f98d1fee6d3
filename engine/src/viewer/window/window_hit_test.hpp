#pragma once
// Pointer and keyboard input as decisions on the overlay state: where a client point lies in
// the video frame, which control it hits, what a click or a key does. The callers hold the
// overlay lock and carry out the native part (grabs, placement, closing) after releasing it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "common/clock.hpp"
#include "engine/src/overlay/overlay_state.hpp"
#include "engine/src/viewer/placement.hpp"

namespace tandor::engine::viewer {

struct FramePoint {
  float x = 0;
  float y = 0;
};

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The frame size the controls are laid out in: the display size when known, else the decoded size.
FrameSize overlay_frame_size(const overlay::OverlayState& state);

// The client point in frame pixels, with the frame letterboxed into the client area. Nothing
// while either size is empty; the point may lie outside the frame.
std::optional<FramePoint> window_to_frame_point(float client_x, float client_y, Size client, FrameSize frame);
bool inside_frame(FramePoint point, FrameSize frame);

// Whether the controls count as shown now (their hold time, with the fade-out when animating).
bool overlay_controls_visible(const overlay::OverlayState& state, Clock::MonotonicTime now);

// The first control containing the point; hidden controls leave only kinds 0 to 6 clickable.
std::optional<overlay::ControlKind> control_at(std::span<const overlay::ControlRect> controls, FramePoint point,
                                                bool visible);

// The control the pointer hovers: as `control_at`, except that the volume zone only opens
// from the speaker or the slider.
std::optional<overlay::ControlKind> hover_control(std::span<const overlay::ControlRect> controls, FramePoint point,
                                                   bool visible, std::optional<overlay::ControlKind> previous);

// Updates `hovered_control` for a pointer at the client point; true over an interactive control
// (the status pill and bare picture drag the window instead).
bool update_overlay_hover(overlay::OverlayState& state, float client_x, float client_y, Size client,
                          Clock::MonotonicTime now);

// The native part of a click, done after the lock is released.
enum class ClickEffect { Nothing, CaptureVolume, SetAlwaysOnTop, ToggleFullScreen, Close };

struct ClickOutcome {
  ClickEffect effect = ClickEffect::Nothing;
  bool on = false;  // SetAlwaysOnTop's new value
  friend bool operator==(const ClickOutcome&, const ClickOutcome&) = default;
};

// A primary-button press at the client point on the overlay's controls.
ClickOutcome overlay_click(overlay::OverlayState& state, float client_x, float client_y, Size client,
                           bool surface_shown, Clock::MonotonicTime now);

// A press on a control: where and when, in client pixels.
struct ControlPress {
  Point at;
  Clock::MonotonicTime when{};
};
// Whether a press completes a double click begun by the last press on a control (close in time
// and place): the control already ran for the first press and does not run again.
bool completes_double_click(const std::optional<ControlPress>& previous, const ControlPress& press,
                            std::chrono::milliseconds interval, std::int32_t slack);

// Ends a volume drag: the slider no longer follows the pointer and the controls may hide again.
// True when one was under way.
bool end_volume_drag(overlay::OverlayState& state);

// While dragging the slider: the volume follows the pointer, clamped to 0..1, and unmutes.
void set_volume_from_drag(overlay::OverlayState& state, float frame_x, Clock::MonotonicTime now);

// The watcher panel's pin (chip click, key W); false when there is no panel to show.
bool toggle_roster_pinned(overlay::OverlayState& state, bool surface_shown, Clock::MonotonicTime now);

// Whether the pointer stays visible over the picture: it hides with the controls.
bool keep_cursor_visible(const overlay::OverlayState& state, bool surface_shown, Clock::MonotonicTime now);

enum class Key { Escape, F11, W, Other };
enum class KeyEffect { Nothing, ToggleFullScreen, Close, ToggleRosterPinned };

// Auto-repeated presses do nothing.
KeyEffect key_effect(Key key, bool repeated, bool full_screen);

// Which resize edge the client point grabs; nothing inside or in full screen.
std::optional<ResizeEdge> resize_edge_at(std::int32_t x, std::int32_t y, Size client, std::int32_t border,
                                         bool full_screen);
// The resize border's width in pixels at a DPI (8 logical pixels).
std::int32_t resize_border_for_dpi(std::uint32_t dpi);

}  // namespace tandor::engine::viewer
