#pragma once
// Line icons from fixed polylines on a 24-unit grid, stroked 1.5 px wide into an 18 px canvas.

#include <cstdint>
#include <span>

#include "platform/ui/element.hpp"

namespace tandor::ui {
class PaintContext;
}

namespace tandor::tray {

struct IconPoint {
  float x;
  float y;
};
using Polyline = std::span<const IconPoint>;
using StrokeIcon = std::span<const Polyline>;

extern const StrokeIcon ICON_SLIDERS;
extern const StrokeIcon ICON_DISPLAY;
extern const StrokeIcon ICON_SHARE_DISPLAY;
extern const StrokeIcon ICON_ENTER;

void paint_stroke_icon(ui::Rect bounds, StrokeIcon icon, std::uint32_t colour, ui::PaintContext& paint);
// An 18 × 18 px canvas that strokes `icon`.
ui::Element stroke_icon(StrokeIcon icon, std::uint32_t colour);

}  // namespace tandor::tray
