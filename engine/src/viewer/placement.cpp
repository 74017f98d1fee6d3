/*
 * Works out the viewer window's rectangles from numbers passed in: its first size and position,
 * the refit when the video size changes, the correction of an edge drag, and the way into and out
 * of full screen. PlacementState carries what must last between calls, namely the box that fits
 * are made in, the last video size and the placement to return to. begin_move_or_resize has to run
 * before end_move_or_resize, which compares against the size stored there.
 */
#include "engine/src/viewer/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tandor::engine::viewer {
namespace {

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp(value, kI32Min, kI32Max));
}

// Rounds to nearest; NaN gives 0 and out-of-range values saturate.
std::int32_t round_saturating(float value) {
  if (std::isnan(value)) return 0;
  const float rounded = std::round(value);
  if (rounded <= static_cast<float>(kI32Min)) return static_cast<std::int32_t>(kI32Min);
  // As a float, 2147483647 becomes 2147483648, so equality has to count as out of range: the cast
  // below would be undefined for that value.
  if (rounded >= static_cast<float>(kI32Max)) return static_cast<std::int32_t>(kI32Max);
  return static_cast<std::int32_t>(rounded);
}

float dpi_scale(std::uint32_t dpi) { return static_cast<float>(dpi) / static_cast<float>(kBaseDpi); }

std::int64_t overlap(std::int32_t a0, std::int32_t a1, std::int32_t b0, std::int32_t b1) {
  // One side is widened before subtracting, so far-apart edges cannot overflow. Intervals 0 to 100
  // and 150 to 200 give 100 - 150 = -50, which becomes 0.
  return std::max<std::int64_t>(0, std::int64_t{std::min(a1, b1)} - std::max(a0, b0));
}

// Distance between two intervals along one axis; 0 when they touch or overlap.
std::int64_t gap(std::int32_t a0, std::int32_t a1, std::int32_t b0, std::int32_t b1) {
  if (a1 < b0) return std::int64_t{b0} - a1;
  if (b1 < a0) return std::int64_t{a0} - b1;
  return 0;
}

Point place_in_corner(Size size, Rect area, float scale) {
  const std::int64_t margin = round_saturating(static_cast<float>(kMonitorMargin) * scale);
  // At 144 DPI the margin is 24 * 1.5 = 36 pixels, so a window 960 wide in an area ending at 1920
  // starts at x = 924.
  return {saturate(std::int64_t{area.right} - size.width - margin),
          saturate(std::int64_t{area.bottom} - size.height - margin)};
}

// Centres on one axis, then keeps the far edge inside the area unless the window is too big,
// in which case it starts at the near edge.
std::int32_t centre_with_offset(std::int32_t near, std::int32_t far, std::int32_t length,
                                std::int64_t offset) {
  const std::int64_t centred = offset + (std::int64_t{near} + far - length) / 2;
  // For an area from 0 to 1000 and a length of 900, last is 100, so an offset of 64 is cut from
  // 114 to 100. A length of 1200 makes last equal to near, which also keeps the bounds in the
  // order std::clamp requires.
  const std::int64_t last = std::max<std::int64_t>(std::int64_t{far} - length, near);
  return saturate(std::clamp<std::int64_t>(centred, near, last));
}

Point place_cascaded(std::uint32_t cascade, Size size, Rect area, float scale) {
  // Cascade 7 counts as 5, which at scale 1 is an offset of 160 pixels.
  const auto position = static_cast<float>(std::min(cascade, kMaxCascade));
  const std::int64_t offset = round_saturating(position * static_cast<float>(kCascadeStep) * scale);
  return {centre_with_offset(area.left, area.right, size.width, offset),
          centre_with_offset(area.top, area.bottom, size.height, offset)};
}

// A later video size keeps the window's anchor: the corner for monitor windows, the centre
// for friend windows.
Point keep_anchor(bool monitor, Rect window, Size size) {
  if (monitor) return {window.right - size.width, window.bottom - size.height};
  // Half of the size difference goes to each side: growing from 800 to 900 wide moves the left
  // edge 50 pixels to the left.
  return {window.left + (window.width() - size.width) / 2,
          window.top + (window.height() - size.height) / 2};
}

}  // namespace

Rect monitor_work_area(Rect monitor, std::optional<Rect> net_workarea) {
  if (!net_workarea) return monitor;
  const Rect both{std::max(monitor.left, net_workarea->left), std::max(monitor.top, net_workarea->top),
                  std::min(monitor.right, net_workarea->right),
                  std::min(monitor.bottom, net_workarea->bottom)};
  if (both.width() <= 0 || both.height() <= 0) return monitor;
  return both;
}

std::optional<Rect> nearest_monitor(Rect window, std::span<const Rect> monitors) {
  std::optional<Rect> best;
  std::int64_t best_overlap = 0;
  for (const Rect& m : monitors) {
    const std::int64_t area = overlap(window.left, window.right, m.left, m.right) *
                              overlap(window.top, window.bottom, m.top, m.bottom);
    // The strict comparison lets the monitor listed first win a tie and keeps one without overlap
    // from being chosen, which leaves such windows to the distance pass below.
    if (area > best_overlap) {
      best = m;
      best_overlap = area;
    }
  }
  if (best) return best;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (const Rect& m : monitors) {
    const std::int64_t dx = gap(window.left, window.right, m.left, m.right);
    const std::int64_t dy = gap(window.top, window.bottom, m.top, m.bottom);
    // The squared distance puts monitors in the same order as the real one, so no root is needed:
    // gaps of 30 and 40 give 2500.
    const std::int64_t distance = dx * dx + dy * dy;
    if (distance < best_distance) {
      best = m;
      best_distance = distance;
    }
  }
  return best;
}

Size creation_size(Size logical, PlacementEnvironment environment) {
  const float scale = dpi_scale(environment.dpi);
  const Rect& area = environment.work_area;
  // Each side is limited on its own, so the result need not keep the logical shape. It serves as
  // the box into which fit_to_box later puts the video's shape.
  return {std::min(round_saturating(static_cast<float>(logical.width) * scale), area.width()),
          std::min(round_saturating(static_cast<float>(logical.height) * scale), area.height())};
}

Point place_viewer_window(bool monitor, std::uint32_t cascade, Size size,
                          PlacementEnvironment environment) {
  const float scale = dpi_scale(environment.dpi);
  if (monitor) return place_in_corner(size, environment.work_area, scale);
  return place_cascaded(cascade, size, environment.work_area, scale);
}

Size fit_to_box(Size box, std::uint32_t video_width, std::uint32_t video_height) {
  if (box.width <= 0 || box.height <= 0 || video_width == 0 || video_height == 0) return {};
  const std::int64_t a = video_width;
  const std::int64_t b = video_height;
  const std::int64_t cx = box.width;
  const std::int64_t cy = box.height;
  // Cross multiplication compares the two shapes without dividing. A 1920x1080 video in a
  // 1000x1000 box gives 1920000 >= 1080000, so the width is kept and the height is (1080000 + 960)
  // / 1920 = 563; adding half the divisor rounds to nearest.
  if (a * cy >= b * cx) return {box.width, static_cast<std::int32_t>((b * cx + a / 2) / a)};
  return {static_cast<std::int32_t>((a * cy + b / 2) / b), box.height};
}

std::optional<Rect> fit_window_to_video(PlacementState& state, std::uint32_t video_width,
                                        std::uint32_t video_height, std::optional<Rect> window,
                                        PlacementEnvironment environment) {
  if (video_width == 0 || video_height == 0) return std::nullopt;
  // Has to be read before the new size is stored below. A size that arrives in full screen is
  // stored too, so the refit afterwards counts as a later size and keeps the anchor.
  const bool first_size = state.video_width == 0 || state.video_height == 0;
  state.video_width = video_width;
  state.video_height = video_height;
  if (state.full_screen() || !window) return std::nullopt;

  // Fits into the base box and not the current window, so a run of shape changes does not shrink
  // the window step by step.
  const Size size = fit_to_box(state.base, video_width, video_height);
  const Point origin = first_size
                           ? place_viewer_window(state.monitor, state.cascade, size, environment)
                           : keep_anchor(state.monitor, *window, size);
  return Rect::at(origin, size);
}

std::optional<Rect> keep_aspect_while_sizing(Rect proposed, ResizeEdge edge,
                                             std::uint32_t video_width,
                                             std::uint32_t video_height) {
  if (video_width == 0 || video_height == 0) return std::nullopt;
  if (proposed.width() <= 0 || proposed.height() <= 0) return std::nullopt;
  const float aspect = static_cast<float>(video_width) / static_cast<float>(video_height);

  Rect result = proposed;
  switch (edge) {
    case ResizeEdge::Top:
    case ResizeEdge::Bottom:
      // Dragging a horizontal edge sets the height, so the width follows from it and the left edge
      // stays: a height of 720 gives a 16:9 video a width of 1280.
      result.right = saturate(std::int64_t{proposed.left} +
                              round_saturating(static_cast<float>(proposed.height()) * aspect));
      break;
    case ResizeEdge::TopLeft:
    case ResizeEdge::TopRight:
      // With a top corner in the user's hand the width leads and the top edge gives way, so the
      // bottom edge stays where it was.
      result.top = saturate(std::int64_t{proposed.bottom} -
                            round_saturating(static_cast<float>(proposed.width()) / aspect));
      break;
    case ResizeEdge::Left:
    case ResizeEdge::Right:
    case ResizeEdge::BottomLeft:
    case ResizeEdge::BottomRight:
      result.bottom = saturate(std::int64_t{proposed.top} +
                               round_saturating(static_cast<float>(proposed.width()) / aspect));
      break;
  }
  return result;
}

void begin_move_or_resize(PlacementState& state, Size window) { state.size_at_move_start = window; }

void end_move_or_resize(PlacementState& state, Size window) {
  if (window != state.size_at_move_start) state.base = window;
}

Rect follow_dpi_change(PlacementState& state, Rect suggested) {
  // In full screen the box stays as it was, so the refit after leaving still uses the size from
  // before entering.
  if (!state.full_screen()) state.base = suggested.size();
  return suggested;
}

std::optional<float> overlay_scale_for_dpi(std::uint32_t dpi) {
  if (dpi == 0) return std::nullopt;
  return dpi_scale(dpi);
}

std::optional<FullScreenChange> toggle_full_screen(PlacementState& state, WindowStyle style,
                                                   Rect window, std::optional<Rect> monitor) {
  if (state.saved_placement) {
    // Copied out before the reset destroys it. The reset also makes full_screen() false, without
    // which fit_window_to_video would turn away the refit requested here.
    const SavedPlacement saved = *state.saved_placement;
    state.saved_placement.reset();
    return FullScreenChange{.rect = saved.rect, .style = saved.style, .raise = false,
                            .full_screen = false, .refit_after = true};
  }
  if (!monitor) return std::nullopt;
  // Keeps the style as it was passed in, before covering loses its resize borders, so leaving
  // brings them back if they were there.
  state.saved_placement = SavedPlacement{style, window};
  WindowStyle covering = style;
  covering.resize_borders = false;
  return FullScreenChange{.rect = *monitor, .style = covering, .raise = true, .full_screen = true,
                          .refit_after = false};
}

}  // namespace tandor::engine::viewer
