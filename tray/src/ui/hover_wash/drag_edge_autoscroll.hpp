#pragma once
// One step of the edge auto-scroll of a list while something is dragged in it: within 28 px of
// the top or bottom edge (and up to 8 px outside them) the list moves 12 px towards that edge.

#include <optional>

#include "platform/ui/geometry.hpp"
#include "platform/ui/handles.hpp"

namespace tandor::tray {

inline constexpr float kAutoscrollZone = 28;
inline constexpr float kAutoscrollBand = 8;
inline constexpr float kAutoscrollStep = 12;

// The new vertical offset for a pointer at `pointer` over a list with `bounds`, current offset
// `offset_y` (0 at the top, negative scrolled down) and greatest distance `max_offset`; nothing
// when the list does not move.
std::optional<float> edge_autoscroll_offset(ui::Rect bounds, float offset_y, float max_offset, ui::Point pointer);

// Applies one step to `scroll`; true when it moved the content.
bool drag_edge_autoscroll(ui::ScrollHandle& scroll, float x, float y);

}  // namespace tandor::tray
