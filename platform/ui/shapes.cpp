/*
 * Turns style values into the Qt colours, paths and brushes that painting needs. Paths and
 * gradients are built in the coordinates of the box passed in, so a fill lines up with its outline
 * only when both are given the same box.
 */
#include "platform/ui/shapes.hpp"

#include <QLinearGradient>
#include <algorithm>
#include <cmath>

namespace tandor::ui {

QColor to_qcolor(const Color& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

Corners fit_radii(const Rect& r, const Corners& c) {
  // One factor for all four corners keeps their proportions. With 9999 everywhere in a 100x40 box
  // the height decides: 40 / 19998 brings each radius to 20.
  float f = 1.0f;
  auto limit = [&f](float side, float a, float b) {
    if (a + b > side && a + b > 0) f = std::min(f, side / (a + b));
  };
  limit(r.width, c.top_left, c.top_right);
  limit(r.width, c.bottom_left, c.bottom_right);
  limit(r.height, c.top_left, c.bottom_left);
  limit(r.height, c.top_right, c.bottom_right);
  return {c.top_left * f, c.top_right * f, c.bottom_right * f, c.bottom_left * f};
}

QPainterPath rounded_rect_path(const Rect& r, const Corners& corners) {
  QPainterPath path;
  if (!corners.any()) {
    path.addRect(QRectF(r.x, r.y, r.width, r.height));
    return path;
  }
  Corners c = fit_radii(r, corners);
  path.moveTo(r.x + c.top_left, r.y);
  path.lineTo(r.right() - c.top_right, r.y);
  // Qt measures angles counter-clockwise from three o'clock, so a sweep of -90 runs clockwise,
  // like the path itself. Each line ends where the next arc begins.
  path.arcTo(QRectF(r.right() - 2 * c.top_right, r.y, 2 * c.top_right, 2 * c.top_right), 90, -90);
  path.lineTo(r.right(), r.bottom() - c.bottom_right);
  path.arcTo(QRectF(r.right() - 2 * c.bottom_right, r.bottom() - 2 * c.bottom_right, 2 * c.bottom_right,
                    2 * c.bottom_right), 0, -90);
  path.lineTo(r.x + c.bottom_left, r.bottom());
  path.arcTo(QRectF(r.x, r.bottom() - 2 * c.bottom_left, 2 * c.bottom_left, 2 * c.bottom_left), 270, -90);
  path.lineTo(r.x, r.y + c.top_left);
  path.arcTo(QRectF(r.x, r.y, 2 * c.top_left, 2 * c.top_left), 180, -90);
  path.closeSubpath();
  return path;
}

QBrush fill_brush(const Fill& fill, const Rect& box) {
  if (const Color* c = std::get_if<Color>(&fill)) return QBrush(to_qcolor(*c));
  if (const LinearGradient* g = std::get_if<LinearGradient>(&fill)) {
    // The CSS gradient line: through the centre, long enough that the corners get the end colours.
    double a = g->angle_deg * 3.14159265358979 / 180.0;
    // Angle 0 points up while y grows downwards, hence the minus. At 180 in a 200x100 box the
    // direction is (0, 1) and the length 100, from top centre to bottom centre.
    double dx = std::sin(a), dy = -std::cos(a);
    double length = std::fabs(box.width * dx) + std::fabs(box.height * dy);
    QPointF centre(box.x + box.width / 2.0, box.y + box.height / 2.0);
    QPointF half(dx * length / 2, dy * length / 2);
    QLinearGradient lg(centre - half, centre + half);
    // Qt ignores stops outside 0..1, so they are clamped rather than lost.
    lg.setColorAt(std::clamp(g->from_stop, 0.0f, 1.0f), to_qcolor(g->from));
    lg.setColorAt(std::clamp(g->to_stop, 0.0f, 1.0f), to_qcolor(g->to));
    return QBrush(lg);
  }
  // An empty fill paints nothing.
  return QBrush(Qt::NoBrush);
}

}  // namespace tandor::ui
