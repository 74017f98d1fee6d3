#pragma once
// Rounded boxes and fills as QPainter paths and brushes, shared by the painter, the shadow cache
// and canvas elements.

#include <QBrush>
#include <QColor>
#include <QPainterPath>

#include "platform/ui/style.hpp"

namespace tandor::ui {

QColor to_qcolor(const Color& c);
// Radii too large for the box shrink together, as CSS does, so 9999 makes a pill or a circle.
Corners fit_radii(const Rect& r, const Corners& c);
QPainterPath rounded_rect_path(const Rect& r, const Corners& c);
QBrush fill_brush(const Fill& fill, const Rect& box);

}  // namespace tandor::ui
