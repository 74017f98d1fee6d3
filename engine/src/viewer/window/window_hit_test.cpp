/*
 * Maps pointer positions from the window into the letterboxed video frame and turns hovers,
 * clicks, drags and keys into changes of the overlay state or an effect for the caller. Hover and
 * click share one path: convert the point, judge whether the controls are visible, then search the
 * control rectangles. A press on the volume slider starts a drag that lasts until end_volume_drag,
 * and meanwhile other clicks are ignored and the controls count as visible. Changes that alter the
 * picture set composition_stale.
 */
#include "engine/src/viewer/window/window_hit_test.hpp"

#include <algorithm>
#include <cmath>

namespace tandor::engine::viewer {
namespace {

using overlay::ControlKind;
using overlay::ControlRect;
using overlay::OverlayState;

constexpr std::chrono::milliseconds kFadeOut{600};
constexpr std::int32_t kLogicalResizeBorder = 8;

// Depends on the numeric order of ControlKind: moving or inserting a kind changes what can be
// clicked while hidden.
bool clickable_while_hidden(ControlKind kind) { return static_cast<std::uint8_t>(kind) <= 6; }

bool opens_volume_zone(std::optional<ControlKind> previous) {
  return previous == ControlKind::Speaker || previous == ControlKind::VolumeZone ||
         previous == ControlKind::VolumeSlider;
}

bool panel_open(const OverlayState& state) {
  return roster_has_content(state) && (state.roster_pinned || state.roster_hovered);
}

std::optional<FramePoint> frame_point_of(const OverlayState& state, float x, float y, Size client) {
  return window_to_frame_point(x, y, client, overlay_frame_size(state));
}

const ControlRect* first_of_kind(std::span<const ControlRect> controls, ControlKind kind) {
  auto found = std::find_if(controls.begin(), controls.end(), [kind](const ControlRect& r) { return r.kind == kind; });
  return found == controls.end() ? nullptr : &*found;
}

// A slider at x 100 with width 200 gives 0.25 for frame_x 150, and 1.0 for anything from 300 on.
// An empty slider gives 0 instead of dividing by zero.
double slider_fraction(const ControlRect& slider, float frame_x) {
  if (slider.width <= 0) return 0.0;
  return std::clamp(static_cast<double>(frame_x - slider.x) / slider.width, 0.0, 1.0);
}

void request_profile_share(OverlayState& state) {
  // A request still waiting is kept, so a second click does not reverse it.
  if (state.profile_share_request || !roster_has_content(state) || !panel_open(state)) return;
  if (!state.roster->can_share_profile) return;
  state.profile_share_request = !state.roster->sharing_profile;
}

}  // namespace

FrameSize overlay_frame_size(const OverlayState& state) {
  if (state.display_size_valid) return {state.display_width, state.display_height};
  return {state.frame_width, state.frame_height};
}

std::optional<FramePoint> window_to_frame_point(float client_x, float client_y, Size client, FrameSize frame) {
  if (frame.width == 0 || frame.height == 0 || client.width <= 0 || client.height <= 0) return std::nullopt;
  const auto fw = static_cast<float>(frame.width);
  const auto fh = static_cast<float>(frame.height);
  // The smaller ratio makes the whole frame fit. A 2000x1000 frame in a 1000x600 client gets scale
  // 0.5 and bars of 50 pixels above and below, so client point (500, 300) becomes (1000, 500), and
  // client y 20 becomes -60, outside the frame.
  const float s = std::min(static_cast<float>(client.width) / fw, static_cast<float>(client.height) / fh);
  const float offset_x = (static_cast<float>(client.width) - fw * s) / 2.0f;
  const float offset_y = (static_cast<float>(client.height) - fh * s) / 2.0f;
  return FramePoint{(client_x - offset_x) / s, (client_y - offset_y) / s};
}

bool inside_frame(FramePoint point, FrameSize frame) {
  return point.x >= 0 && point.y >= 0 && point.x < static_cast<float>(frame.width) &&
         point.y < static_cast<float>(frame.height);
}

bool overlay_controls_visible(const OverlayState& state, Clock::MonotonicTime now) {
  if (state.controls_held_open || state.volume_dragging) return true;
  auto hold = overlay_hold_time(state);
  if (state.animations_enabled) hold += kFadeOut;
  // Activity stamped later than now counts as no idle time.
  const auto idle = now > state.last_activity ? now - state.last_activity : Clock::MonotonicTime::duration{0};
  return idle < hold;
}

std::optional<ControlKind> control_at(std::span<const ControlRect> controls, FramePoint point, bool visible) {
  for (const ControlRect& rect : controls) {
    if (!visible && !clickable_while_hidden(rect.kind)) continue;
    if (rect.contains(point.x, point.y)) return rect.kind;
  }
  return std::nullopt;
}

std::optional<ControlKind> hover_control(std::span<const ControlRect> controls, FramePoint point, bool visible,
                                         std::optional<ControlKind> previous) {
  auto kind = control_at(controls, point, visible);
  // Passing the previous hover back in keeps the zone open while the pointer crosses it. A refused
  // zone yields nothing, without trying controls later in the list.
  if (kind == ControlKind::VolumeZone && !opens_volume_zone(previous)) return std::nullopt;
  return kind;
}

bool update_overlay_hover(OverlayState& state, float client_x, float client_y, Size client,
                          Clock::MonotonicTime now) {
  if (auto point = frame_point_of(state, client_x, client_y, client)) {
    // Visibility is judged before the overlay clock advances, so that call cannot influence which
    // controls this move may hit.
    const bool visible = overlay_controls_visible(state, now);
    advance_overlay_clock(state, now);
    const FrameSize frame = overlay_frame_size(state);
    state.hovered_control =
        inside_frame(*point, frame) ? hover_control(state.controls, *point, visible, state.hovered_control) : std::nullopt;
  }
  return state.hovered_control && *state.hovered_control != ControlKind::StatusPill;
}

ClickOutcome overlay_click(OverlayState& state, float client_x, float client_y, Size client, bool surface_shown,
                           Clock::MonotonicTime now) {
  const auto point = frame_point_of(state, client_x, client_y, client);
  if (!point || state.volume_dragging || surface_shown) return {};
  const bool visible = overlay_controls_visible(state, now);
  advance_overlay_clock(state, now);
  const FrameSize frame = overlay_frame_size(state);
  if (!inside_frame(*point, frame)) return {};
  const auto kind = control_at(state.controls, *point, visible);
  if (!kind) return {};
  ClickOutcome outcome;
  // Cleared for kinds that change nothing, and for a roster toggle that was refused.
  bool recompose = true;
  switch (*kind) {
    case ControlKind::Speaker: state.muted = !state.muted; break;
    case ControlKind::VolumeSlider:
      if (const ControlRect* slider = first_of_kind(state.controls, ControlKind::VolumeSlider)) {
        state.volume = slider_fraction(*slider, point->x);
      }
      state.muted = false;
      state.volume_dragging = true;
      outcome.effect = ClickEffect::CaptureVolume;
      break;
    // Only the wanted value is reported; state.pinned is left unchanged here.
    case ControlKind::Pin: outcome = {ClickEffect::SetAlwaysOnTop, !state.pinned}; break;
    case ControlKind::FullScreen: outcome.effect = ClickEffect::ToggleFullScreen; break;
    case ControlKind::Close: outcome.effect = ClickEffect::Close; break;
    case ControlKind::RosterChip: recompose = toggle_roster_pinned(state, surface_shown, now); break;
    case ControlKind::ProfileToggle: request_profile_share(state); break;
    case ControlKind::VolumeZone:
    case ControlKind::StatusPill:
    case ControlKind::WatcherPanel: recompose = false; break;
  }
  if (recompose) state.composition_stale = true;
  return outcome;
}

// With an interval of 400 ms and a slack of 4, a press 300 ms later and 4 pixels off on both axes
// counts, but 5 pixels off on either does not. A press stamped before the previous one never
// counts.
bool completes_double_click(const std::optional<ControlPress>& previous, const ControlPress& press,
                            std::chrono::milliseconds interval, std::int32_t slack) {
  if (!previous || press.when < previous->when || press.when - previous->when > interval) return false;
  return std::abs(press.at.x - previous->at.x) <= slack && std::abs(press.at.y - previous->at.y) <= slack;
}

bool end_volume_drag(OverlayState& state) {
  if (!state.volume_dragging) return false;
  state.volume_dragging = false;
  state.composition_stale = true;
  return true;
}

void set_volume_from_drag(OverlayState& state, float frame_x, Clock::MonotonicTime now) {
  if (!state.volume_dragging) return;
  const ControlRect* slider = first_of_kind(state.controls, ControlKind::VolumeSlider);
  if (slider == nullptr) return;
  const double before = state.volume;
  const bool was_muted = state.muted;
  state.volume = slider_fraction(*slider, frame_x);
  state.muted = false;
  advance_overlay_clock(state, now);
  // Recomposes only for a real change of volume, or when the drag lifted the mute at an unchanged
  // level.
  if (std::abs(state.volume - before) > 0x1p-52 || was_muted) state.composition_stale = true;
}

bool toggle_roster_pinned(OverlayState& state, bool surface_shown, Clock::MonotonicTime now) {
  if (!roster_has_content(state) || surface_shown) return false;
  advance_overlay_clock(state, now);
  if (state.roster_pinned) {
    state.roster_pinned = false;
    // The hover must go too, or panel_open would still hold and the panel would stay open after
    // unpinning.
    state.roster_hovered = false;
    state.roster_hover_left_at.reset();
  } else {
    state.roster_pinned = true;
  }
  state.composition_stale = true;
  return true;
}

bool keep_cursor_visible(const OverlayState& state, bool surface_shown, Clock::MonotonicTime now) {
  if (surface_shown) return true;
  return overlay_controls_visible(state, now);
}

KeyEffect key_effect(Key key, bool repeated, bool full_screen) {
  // Without this, holding F11 would keep flipping full screen, and a held Escape could leave full
  // screen and then close the window.
  if (repeated) return KeyEffect::Nothing;
  switch (key) {
    case Key::Escape: return full_screen ? KeyEffect::ToggleFullScreen : KeyEffect::Close;
    case Key::F11: return KeyEffect::ToggleFullScreen;
    case Key::W: return KeyEffect::ToggleRosterPinned;
    case Key::Other: return KeyEffect::Nothing;
  }
  return KeyEffect::Nothing;
}

std::optional<ResizeEdge> resize_edge_at(std::int32_t x, std::int32_t y, Size client, std::int32_t border,
                                         bool full_screen) {
  if (full_screen || x < 0 || y < 0 || x >= client.width || y >= client.height) return std::nullopt;
  const bool top = y < border;
  const bool bottom = y >= client.height - border;
  // Sides are tested first and split into corners. With an 800x600 client and a border of 8, (3,
  // 3) is TopLeft, (3, 300) is Left and (792, 300) is Right. In a window narrower than two
  // borders, the left side wins.
  if (x < border) return top ? ResizeEdge::TopLeft : bottom ? ResizeEdge::BottomLeft : ResizeEdge::Left;
  if (x >= client.width - border) return top ? ResizeEdge::TopRight : bottom ? ResizeEdge::BottomRight : ResizeEdge::Right;
  if (top) return ResizeEdge::Top;
  if (bottom) return ResizeEdge::Bottom;
  return std::nullopt;
}

std::int32_t resize_border_for_dpi(std::uint32_t dpi) {
  // The border never shrinks below 8 pixels; at one and a half times kBaseDpi it is 12.
  const std::uint32_t effective = std::max(dpi, kBaseDpi);
  return static_cast<std::int32_t>(std::lround(static_cast<double>(kLogicalResizeBorder) * effective / kBaseDpi));
}

}  // namespace tandor::engine::viewer
