/*
 * Moves a list by one step when the pointer is near its top or bottom edge. The arithmetic touches
 * no scroll state; drag_edge_autoscroll reads the handle, then writes back the vertical offset and
 * keeps the horizontal one. Continuous scrolling needs repeated calls.
 */
#include "tray/src/ui/hover_wash/drag_edge_autoscroll.hpp"

#include <algorithm>
#include <optional>

namespace tandor::tray {

std::optional<float> edge_autoscroll_offset(ui::Rect bounds, float offset_y, float max_offset, ui::Point pointer) {
  if (pointer.x < bounds.x || pointer.x > bounds.x + bounds.width) return std::nullopt;
  if (pointer.y < bounds.y - kAutoscrollBand || pointer.y > bounds.y + bounds.height + kAutoscrollBand) return std::nullopt;
  float step = 0;
  // The top is tested first, so it wins where the zones overlap in a list under 56 px high.
  if (pointer.y < bounds.y + kAutoscrollZone) {
    step = kAutoscrollStep;
  } else if (pointer.y > bounds.y + bounds.height - kAutoscrollZone) {
    step = -kAutoscrollStep;
  } else {
    return std::nullopt;
  }
  // At -5 a step up stops at 0. The inner max keeps the clamp's limits in order if max_offset is
  // negative.
  const float moved = std::clamp(offset_y + step, -std::max(0.0f, max_offset), 0.0f);
  if (moved == offset_y) return std::nullopt;
  return moved;
}

bool drag_edge_autoscroll(ui::ScrollHandle& scroll, float x, float y) {
  const auto moved = edge_autoscroll_offset(scroll.bounds(), scroll.offset().y, scroll.max_offset().height, {x, y});
  if (!moved) return false;
  scroll.set_offset({scroll.offset().x, *moved});
  return true;
}

}  // namespace tandor::tray
