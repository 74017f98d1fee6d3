#pragma once
// Points, sizes and rectangles in logical pixels, shared by the layout solver, the painter and input.

#include <algorithm>

#include "common/digest_feed.hpp"
#include "common/field_count.hpp"

namespace tandor::ui {

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  float width = 0;
  float height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;

  float right() const { return x + width; }
  float bottom() const { return y + height; }
  Point origin() const { return {x, y}; }
  Point center() const { return {x + width / 2, y + height / 2}; }
  // Edges included, as a pointer on a box's last pixel row still belongs to it.
  bool contains(Point p) const { return p.x >= x && p.x <= right() && p.y >= y && p.y <= bottom(); }
  bool intersects(const Rect& o) const { return x < o.right() && o.x < right() && y < o.bottom() && o.y < bottom(); }
  Rect intersected(const Rect& o) const {
    float l = std::max(x, o.x), t = std::max(y, o.y);
    float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    return {l, t, std::max(0.0f, r - l), std::max(0.0f, b - t)};
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Digests read every field; the counts here and beside the other styles stop the build when a
// field is added, until its digest feeds it and the count follows.
inline void feed_digest(DigestFeed& d, const Rect& r) {
  static_assert(field_count<Rect>() == 4, "Rect has a new field: feed it here");
  d.real(r.x);
  d.real(r.y);
  d.real(r.width);
  d.real(r.height);
}

}  // namespace tandor::ui
