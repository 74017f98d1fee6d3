#include "platform/ui/picture_cache.hpp"

#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <optional>

#include "common/digest_feed.hpp"
#include "platform/ui/shapes.hpp"

namespace tandor::ui {
namespace {

constexpr std::uint64_t kKeepFrames = 120;

Corners inner_radii(const Corners& outer, const Edges& b) {
  return {std::max(0.0f, outer.top_left - std::max(b.left, b.top)),
          std::max(0.0f, outer.top_right - std::max(b.right, b.top)),
          std::max(0.0f, outer.bottom_right - std::max(b.right, b.bottom)),
          std::max(0.0f, outer.bottom_left - std::max(b.left, b.bottom))};
}

bool has_border(const Edges& b) { return b.top > 0 || b.right > 0 || b.bottom > 0 || b.left > 0; }

// Below this many device pixels of plain fill, one copy of the whole picture costs less.
constexpr int kLeastSolidArea = 2048;

// The device pixels wholly inside `r` (logical, at `scale`).
QRect device_inside(const Rect& r, float scale) {
  const int x0 = static_cast<int>(std::ceil(r.x * scale)), y0 = static_cast<int>(std::ceil(r.y * scale));
  const int x1 = static_cast<int>(std::floor(r.right() * scale)), y1 = static_cast<int>(std::floor(r.bottom() * scale));
  return x1 > x0 && y1 > y0 ? QRect(x0, y0, x1 - x0, y1 - y0) : QRect();
}

QRectF logical(const QRect& device, float scale) {
  return {device.x() / scale, device.y() / scale, device.width() / scale, device.height() / scale};
}

// Whether a fill and pieces of a picture land on exactly the device pixels they name, and an
// opaque pixel of the picture comes out as itself: no translucency, a plain source-over, and a
// transform of whole device pixels at a scale whose logical coordinates are exact in floats.
bool solid_copies_exactly(const QPainter& p, float scale) {
  const QTransform& t = p.worldTransform();
  return p.opacity() >= 1 && p.compositionMode() == QPainter::CompositionMode_SourceOver &&
         t.type() <= QTransform::TxScale && t.m11() == scale && t.m22() == scale && t.dx() == std::floor(t.dx()) &&
         t.dy() == std::floor(t.dy()) && (scale == 1 || scale == 2 || scale == 4);
}

}  // namespace

template <class Draw>
void PictureCache::draw(QPainter& painter, std::uint64_t key, const Rect& area, float scale, const Draw& draw,
                        const Rect* solid, const QColor* solid_colour) {
  if (area.width <= 0 || area.height <= 0) return;
  // The picture starts on the device pixel the area starts in; the rest of the way is drawn into it.
  const float left = std::floor(area.x * scale), top = std::floor(area.y * scale);
  const float fx = area.x * scale - left, fy = area.y * scale - top;
  DigestFeed placed;
  placed.number(key);
  for (float v : {area.width, area.height, scale, fx, fy}) placed.real(v);
  key = placed.value();
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    const int w = static_cast<int>(std::ceil(fx + area.width * scale));
    const int h = static_cast<int>(std::ceil(fy + area.height * scale));
    QImage picture(std::max(1, w), std::max(1, h), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
      QPainter p(&picture);
      p.setRenderHint(QPainter::Antialiasing);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.translate(fx, fy);
      p.scale(scale, scale);
      p.translate(-area.x, -area.y);
      draw(p);
    }
    picture.setDevicePixelRatio(scale);
    it = entries_.emplace(key, Entry{std::move(picture), frame_}).first;
  }
  it->second.used = frame_;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const QImage& picture = it->second.picture;
  const QRect whole(static_cast<int>(left), static_cast<int>(top), picture.width(), picture.height());
  const QRect plain = solid && solid_copies_exactly(painter, scale) ? device_inside(*solid, scale) & whole : QRect();
  if (plain.width() * plain.height() < kLeastSolidArea) {
    painter.drawImage(QPointF(left / scale, top / scale), picture);
  } else {
    // The picture's pixels there are the fill's own: a plain fill writes the same ones without
    // blending them, and the picture is copied only around it.
    painter.fillRect(logical(plain, scale), *solid_colour);
    for (const QRect& piece : {QRect(whole.left(), whole.top(), plain.left() - whole.left(), whole.height()),
                               QRect(plain.right() + 1, whole.top(), whole.right() - plain.right(), whole.height()),
                               QRect(plain.left(), whole.top(), plain.width(), plain.top() - whole.top()),
                               QRect(plain.left(), plain.bottom() + 1, plain.width(), whole.bottom() - plain.bottom())}) {
      if (piece.isEmpty()) continue;
      painter.drawImage(logical(piece, scale), picture, QRectF(piece.translated(-whole.topLeft())));
    }
  }
  painter.restore();
}

void PictureCache::box(QPainter& painter, const Rect& r, const Fill& fill, const Corners& radii, const Edges& border,
                       const Color& border_color, float scale) {
  const bool bordered = has_border(border) && border_color.a > 0;
  const Color* solid = std::get_if<Color>(&fill);
  if (!bordered && std::holds_alternative<std::monostate>(fill)) return;
  // An opaque square fill is already a fast copy.
  if (!bordered && solid && solid->a >= 1 && !radii.any()) {
    painter.fillRect(QRectF(r.x, r.y, r.width, r.height), to_qcolor(*solid));
    return;
  }
  DigestFeed key;
  feed_digest(key, fill);
  feed_digest(key, radii);
  key.flag(bordered);
  if (bordered) {
    feed_digest(key, border);
    feed_digest(key, border_color);
  }
  // Inside the border and clear of the corners, an opaque fill is all there is.
  std::optional<Rect> solid_area;
  std::optional<QColor> solid_colour;
  if (solid && solid->a >= 1) {
    const float l = std::max({border.left, radii.top_left, radii.bottom_left});
    const float rt = std::max({border.right, radii.top_right, radii.bottom_right});
    solid_area = Rect{r.x + l, r.y + border.top, r.width - l - rt, r.height - border.vertical()};
    solid_colour = to_qcolor(*solid);
  }
  draw(
      painter, key.value(), r, scale,
      [&](QPainter& p) {
    if (!std::holds_alternative<std::monostate>(fill)) {
      if (radii.any())
        p.fillPath(rounded_rect_path(r, radii), fill_brush(fill, r));
      else
        p.fillRect(QRectF(r.x, r.y, r.width, r.height), fill_brush(fill, r));
    }
    if (bordered) {
      Rect inner{r.x + border.left, r.y + border.top, std::max(0.0f, r.width - border.horizontal()),
                 std::max(0.0f, r.height - border.vertical())};
      QPainterPath ring = rounded_rect_path(r, radii);
      ring.addPath(rounded_rect_path(inner, inner_radii(radii, border)));
      ring.setFillRule(Qt::OddEvenFill);
      p.fillPath(ring, to_qcolor(border_color));
    }
  },
      solid_area ? &*solid_area : nullptr, solid_colour ? &*solid_colour : nullptr);
}

void PictureCache::image(QPainter& painter, const QImage& image, const QRectF& target, const Rect& box, const Corners& radii,
                         bool cut, float scale) {
  DigestFeed key;
  key.number(static_cast<std::uint64_t>(image.cacheKey()));
  for (qreal v : {target.x() - box.x, target.y() - box.y, target.width(), target.height()}) key.real(static_cast<float>(v));
  feed_digest(key, radii);
  key.flag(cut);
  // What the image covers, cut to the box when asked.
  Rect area{static_cast<float>(target.x()), static_cast<float>(target.y()), static_cast<float>(target.width()),
            static_cast<float>(target.height())};
  if (cut) area = area.intersected(box);
  draw(painter, key.value(), area, scale, [&](QPainter& p) {
    if (cut) p.setClipPath(rounded_rect_path(box, radii));
    p.drawImage(target, image);
  });
}

void PictureCache::end_frame() {
  ++frame_;
  if (frame_ % 32 != 0) return;
  std::erase_if(entries_, [this](const auto& kv) { return kv.second.used + kKeepFrames < frame_; });
}

}  // namespace tandor::ui
