#pragma once
// Boxes and scaled images drawn once into pictures and copied onto the frame after. Copying a
// picture is the one drawing Qt's raster engine does fast and the same wherever a clip cuts it:
// straight onto the frame, a gradient comes out a shade apart depending on where a clip starts
// its rows, and a rounded or translucent fill goes down a slow path that Qt spreads over its
// worker threads. The same few boxes come back frame after frame, so their pictures are kept.

#include <QImage>
#include <QPainter>
#include <cstdint>
#include <unordered_map>

#include "platform/ui/style.hpp"

namespace tandor::ui {

class PictureCache {
 public:
  // A box's fill and border; `radii` already fit the box. Logical pixels, on a painter scaled by
  // `scale`.
  void box(QPainter& painter, const Rect& r, const Fill& fill, const Corners& radii, const Edges& border,
           const Color& border_color, float scale);
  // `image` drawn into `target` and, when `cut`, cut to `box` with its corners `radii`.
  void image(QPainter& painter, const QImage& image, const QRectF& target, const Rect& box, const Corners& radii, bool cut,
             float scale);
  void end_frame();

 private:
  struct Entry {
    QImage picture;
    std::uint64_t used = 0;
  };
  // Draws `area` from its picture under `key`, made by `draw` (in window coordinates) when new.
  // Where the picture is `solid_colour` alone (`solid`, opaque), that is filled instead of copied.
  template <class Draw>
  void draw(QPainter& painter, std::uint64_t key, const Rect& area, float scale, const Draw& draw,
            const Rect* solid = nullptr, const QColor* solid_colour = nullptr);

  std::unordered_map<std::uint64_t, Entry> entries_;
  std::uint64_t frame_ = 0;
};

}  // namespace tandor::ui
