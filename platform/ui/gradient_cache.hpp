#pragma once
// Gradient fills drawn once into pictures and copied onto the frame after: a gradient painted
// straight onto the frame comes out a shade apart depending on where a clip starts its rows, so a
// frame painted only where it changed would not match itself painted whole; and the backdrop,
// the edge fades and the list shades are the same few boxes frame after frame.

#include <QImage>
#include <QPainter>
#include <cstdint>
#include <unordered_map>

#include "platform/ui/style.hpp"

namespace tandor::ui {

class GradientCache {
 public:
  // Fills `box` (logical pixels, on a painter scaled by `scale`) with `gradient` inside `radii`.
  void fill(QPainter& painter, const Rect& box, const Corners& radii, const LinearGradient& gradient, float scale);
  void end_frame();

 private:
  struct Entry {
    QImage picture;
    std::uint64_t used = 0;
  };
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::uint64_t frame_ = 0;
};

}  // namespace tandor::ui
