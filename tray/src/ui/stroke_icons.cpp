/*
 * Defines the icons as constant point tables and strokes them as a single path. The data is nested
 * spans: an icon views an array of polylines, and each of those views an array of points.
 * stroke_icon captures that view in a canvas callback, which hands it to paint_stroke_icon when
 * the canvas paints.
 */
#include "tray/src/ui/stroke_icons.hpp"

#include <QPainterPath>

#include "platform/ui/painter.hpp"

namespace tandor::tray {
namespace {

constexpr IconPoint kSliders[][2] = {{{3, 7}, {21, 7}},   {{8, 5}, {8, 9}},     {{3, 12}, {21, 12}},
                                     {{15, 10}, {15, 14}}, {{3, 17}, {21, 17}}, {{11, 15}, {11, 19}}};
// Spans own nothing, so the points and this array must outlive every icon that views them; static
// storage ensures it.
const Polyline kSlidersLines[] = {kSliders[0], kSliders[1], kSliders[2], kSliders[3], kSliders[4], kSliders[5]};

// The first point is repeated at the end to close the frame, since the painter doesn't close paths
// itself.
constexpr IconPoint kDisplayFrame[] = {{3, 4}, {21, 4}, {21, 16}, {3, 16}, {3, 4}};
constexpr IconPoint kDisplayStand[] = {{12, 16}, {12, 21}};
constexpr IconPoint kDisplayFoot[] = {{8, 21}, {16, 21}};
const Polyline kDisplayLines[] = {kDisplayFrame, kDisplayStand, kDisplayFoot};

constexpr IconPoint kShareFrame[] = {{3, 5}, {21, 5}, {21, 17}, {3, 17}, {3, 5}};
constexpr IconPoint kShareStand[] = {{12, 17}, {12, 21}};
constexpr IconPoint kShareFoot[] = {{8, 21}, {16, 21}};
constexpr IconPoint kShareArrowHead[] = {{9, 11}, {12, 8}, {15, 11}};
constexpr IconPoint kShareArrowShaft[] = {{12, 8}, {12, 14}};
const Polyline kShareLines[] = {kShareFrame, kShareStand, kShareFoot, kShareArrowHead, kShareArrowShaft};

// Left open on the side where the arrow comes in.
constexpr IconPoint kEnterDoor[] = {{12, 4}, {20, 4}, {20, 20}, {12, 20}};
constexpr IconPoint kEnterShaft[] = {{3, 12}, {15, 12}};
constexpr IconPoint kEnterHead[] = {{10, 7}, {15, 12}, {10, 17}};
const Polyline kEnterLines[] = {kEnterDoor, kEnterShaft, kEnterHead};

}  // namespace

const StrokeIcon ICON_SLIDERS = kSlidersLines;
const StrokeIcon ICON_DISPLAY = kDisplayLines;
const StrokeIcon ICON_SHARE_DISPLAY = kShareLines;
const StrokeIcon ICON_ENTER = kEnterLines;

void paint_stroke_icon(ui::Rect bounds, StrokeIcon icon, std::uint32_t colour, ui::PaintContext& paint) {
  QPainterPath path;
  for (const Polyline& line : icon) {
    // An empty polyline has no first point to read.
    if (line.empty()) continue;
    // 0.75 is 18 / 24, so (12, 16) lands at (9, 12). Only the origin of bounds is used: a larger
    // box doesn't enlarge the icon. moveTo starts a new subpath, which keeps separate lines
    // unjoined.
    path.moveTo(bounds.x + 0.75 * line[0].x, bounds.y + 0.75 * line[0].y);
    for (std::size_t i = 1; i < line.size(); ++i) path.lineTo(bounds.x + 0.75 * line[i].x, bounds.y + 0.75 * line[i].y);
  }
  paint.stroke_path(path, 1.5f, ui::Color::rgb(colour));
}

ui::Element stroke_icon(StrokeIcon icon, std::uint32_t colour) {
  return ui::canvas([icon, colour](ui::Rect bounds, ui::PaintContext& paint) {
           paint_stroke_icon(bounds, icon, colour, paint);
         })
      .size(18)
      .no_shrink();
}

}  // namespace tandor::tray
