#pragma once
// A vector path the overlay builds once and replays onto a Cairo context.

#include <optional>
#include <vector>

struct _cairo;

namespace tandor::engine::overlay {

class OverlayPath {
 public:
  void move_to(float x, float y);
  void line_to(float x, float y);
  // The quadratic curve from the current point, as the equivalent cubic.
  void quad_to(float cx, float cy, float x, float y);
  void cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y);
  void close();

  bool empty() const { return ops_.empty(); }
  // Whether every coordinate is finite and not every point coincides.
  bool drawable() const;
  void replay(_cairo* cr) const;

 private:
  enum class Op { Move, Line, Cubic, Close };
  struct Step {
    Op op;
    float p[6];
  };
  std::vector<Step> ops_;
  float x_ = 0;
  float y_ = 0;
};

// The rounded rectangle: starts at (x + r, y), runs clockwise, each corner a quadratic curve
// around the corner point; the radius is limited to half of each side. None when degenerate.
std::optional<OverlayPath> rounded_rect_path(float x, float y, float w, float h, float radius);
// The circle of the square centre +- radius; none when empty or not finite.
std::optional<OverlayPath> circle_path(float cx, float cy, float radius);
// An open arc, angles in radians clockwise on screen from the right; none for |sweep| < 0.0001.
std::optional<OverlayPath> arc_path(float cx, float cy, float radius, float start, float sweep);

}  // namespace tandor::engine::overlay
