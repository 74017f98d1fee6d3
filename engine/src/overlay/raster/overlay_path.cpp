/*
 * Records path steps as plain data and replays them into a cairo context, so a path can be built
 * once and drawn several times. The builders below return nothing for shapes they cannot draw,
 * which lets callers skip them. Curves are stored as cubics, with x_ and y_ tracking the end point
 * that quad_to needs.
 */
#include "engine/src/overlay/raster/overlay_path.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tandor::engine::overlay {

void OverlayPath::move_to(float x, float y) {
  ops_.push_back({Op::Move, {x, y, 0, 0, 0, 0}});
  x_ = x;
  y_ = y;
}

void OverlayPath::line_to(float x, float y) {
  ops_.push_back({Op::Line, {x, y, 0, 0, 0, 0}});
  x_ = x;
  y_ = y;
}

// Raises the quadratic to an equal cubic by placing each handle two thirds of the way from an end
// point to the control point. From (0, 0) with control (3, 0) to (3, 3), the handles are (2, 0)
// and (3, 1).
void OverlayPath::quad_to(float cx, float cy, float x, float y) {
  cubic_to(x_ + 2.0f / 3.0f * (cx - x_), y_ + 2.0f / 3.0f * (cy - y_), x + 2.0f / 3.0f * (cx - x),
           y + 2.0f / 3.0f * (cy - y), x, y);
}

void OverlayPath::cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  ops_.push_back({Op::Cubic, {c1x, c1y, c2x, c2y, x, y}});
  x_ = x;
  y_ = y;
}

// Leaves x_ and y_ at the last end point, not the subpath's start, so call move_to before a
// following quad_to.
void OverlayPath::close() { ops_.push_back({Op::Close, {0, 0, 0, 0, 0, 0}}); }

// Requires finite coordinates, control points included, and at least one point that differs from
// the first. An empty path or a lone move fails.
bool OverlayPath::drawable() const {
  bool first = true;
  float fx = 0;
  float fy = 0;
  bool distinct = false;
  for (const Step& step : ops_) {
    const int count = step.op == Op::Cubic ? 3 : step.op == Op::Close ? 0 : 1;
    for (int i = 0; i < count; ++i) {
      const float x = step.p[i * 2];
      const float y = step.p[i * 2 + 1];
      if (!std::isfinite(x) || !std::isfinite(y)) return false;
      if (first) {
        fx = x;
        fy = y;
        first = false;
      } else if (x != fx || y != fy) {
        distinct = true;
      }
    }
  }
  return distinct;
}

void OverlayPath::replay(cairo_t* cr) const {
  for (const Step& s : ops_) {
    switch (s.op) {
      case Op::Move: cairo_move_to(cr, s.p[0], s.p[1]); break;
      case Op::Line: cairo_line_to(cr, s.p[0], s.p[1]); break;
      case Op::Cubic: cairo_curve_to(cr, s.p[0], s.p[1], s.p[2], s.p[3], s.p[4], s.p[5]); break;
      case Op::Close: cairo_close_path(cr); break;
    }
  }
}

std::optional<OverlayPath> rounded_rect_path(float x, float y, float w, float h, float radius) {
  // Limits the radius to half the shorter side so that opposite corners cannot overlap: a 40 x 20
  // rectangle with radius 12 gets 10.
  const float r = std::isnan(radius) ? 0.0f : std::max(0.0f, std::min({radius, w / 2.0f, h / 2.0f}));
  OverlayPath path;
  path.move_to(x + r, y);
  path.line_to(x + w - r, y);
  path.quad_to(x + w, y, x + w, y + r);
  path.line_to(x + w, y + h - r);
  path.quad_to(x + w, y + h, x + w - r, y + h);
  path.line_to(x + r, y + h);
  path.quad_to(x, y + h, x, y + h - r);
  path.line_to(x, y + r);
  path.quad_to(x, y, x + r, y);
  path.close();
  // Also catches non-finite positions or sizes, which show up in the points, and a rectangle with
  // neither width nor height.
  if (!path.drawable()) return std::nullopt;
  return path;
}

std::optional<OverlayPath> circle_path(float cx, float cy, float radius) {
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(radius) || !(radius > 0.0f)) return std::nullopt;
  // Four quarter arcs, as a rasteriser's circle is built.
  constexpr float kappa = 0.5522847498f;
  // Handle length that makes a cubic follow a quarter circle closely; radius 10 gives about 5.52.
  const float k = radius * kappa;
  OverlayPath path;
  path.move_to(cx + radius, cy);
  path.cubic_to(cx + radius, cy + k, cx + k, cy + radius, cx, cy + radius);
  path.cubic_to(cx - k, cy + radius, cx - radius, cy + k, cx - radius, cy);
  path.cubic_to(cx - radius, cy - k, cx - k, cy - radius, cx, cy - radius);
  path.cubic_to(cx + k, cy - radius, cx + radius, cy - k, cx + radius, cy);
  path.close();
  return path;
}

std::optional<OverlayPath> arc_path(float cx, float cy, float radius, float start, float sweep) {
  if (!(std::abs(sweep) >= 0.0001f) || !std::isfinite(sweep)) return std::nullopt;
  // Uses pieces of at most a quarter turn, since one cubic fits a longer arc poorly. A sweep of 3
  // radians gives two pieces of 1.5.
  const auto n = std::max(static_cast<int>(std::ceil(std::abs(sweep) / (std::numbers::pi_v<float> / 2.0f))), 1);
  const float part = sweep / static_cast<float>(n);
  // Handle length for one piece, laid along the tangents at its ends. With radius 10 and a part of
  // 1.5 it is about 5.25. A negative sweep makes both part and d negative, so the arc runs the
  // other way.
  const float d = radius * 4.0f / 3.0f * std::tan(part / 4.0f);
  OverlayPath path;
  float a = start;
  path.move_to(cx + radius * std::cos(a), cy + radius * std::sin(a));
  for (int i = 0; i < n; ++i) {
    const float b = a + part;
    const float ax = cx + radius * std::cos(a);
    const float ay = cy + radius * std::sin(a);
    const float bx = cx + radius * std::cos(b);
    const float by = cy + radius * std::sin(b);
    path.cubic_to(ax - d * std::sin(a), ay + d * std::cos(a), bx + d * std::sin(b), by - d * std::cos(b), bx, by);
    a = b;
  }
  return path;
}

}  // namespace tandor::engine::overlay
