#include "platform/ui/picture_cache.hpp"

#include <QPainterPath>
#include <bit>
#include <cmath>

#include "platform/ui/shapes.hpp"

namespace tandor::ui {
namespace {

constexpr std::uint64_t kKeepFrames = 120;

class Key {
 public:
  Key& operator<<(float v) { return mix(std::bit_cast<std::uint32_t>(v)); }
  Key& operator<<(std::uint64_t v) { return mix(v); }
  Key& operator<<(const Color& c) { return *this << c.r << c.g << c.b << c.a; }
  Key& operator<<(const Corners& c) { return *this << c.top_left << c.top_right << c.bottom_right << c.bottom_left; }
  std::uint64_t value() const { return h_; }

 private:
  Key& mix(std::uint64_t v) {
    h_ = (h_ ^ v) * 0x9e3779b97f4a7c15ULL;
    h_ ^= h_ >> 29;
    return *this;
  }
  std::uint64_t h_ = 1469598103934665603ULL;
};

Corners inner_radii(const Corners& outer, const Edges& b) {
  return {std::max(0.0f, outer.top_left - std::max(b.left, b.top)),
          std::max(0.0f, outer.top_right - std::max(b.right, b.top)),
          std::max(0.0f, outer.bottom_right - std::max(b.right, b.bottom)),
          std::max(0.0f, outer.bottom_left - std::max(b.left, b.bottom))};
}

bool has_border(const Edges& b) { return b.top > 0 || b.right > 0 || b.bottom > 0 || b.left > 0; }

}  // namespace

template <class Draw>
void PictureCache::draw(QPainter& painter, std::uint64_t key, const Rect& area, float scale, const Draw& draw) {
  if (area.width <= 0 || area.height <= 0) return;
  // The picture starts on the device pixel the area starts in; the rest of the way is drawn into it.
  const float left = std::floor(area.x * scale), top = std::floor(area.y * scale);
  const float fx = area.x * scale - left, fy = area.y * scale - top;
  key = (Key() << key << area.width << area.height << scale << fx << fy).value();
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
  painter.drawImage(QPointF(left / scale, top / scale), it->second.picture);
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
  Key key;
  key << static_cast<std::uint64_t>(fill.index()) << radii;
  if (solid) key << *solid;
  if (const LinearGradient* g = std::get_if<LinearGradient>(&fill)) key << g->angle_deg << g->from << g->from_stop << g->to << g->to_stop;
  if (bordered) key << border.top << border.right << border.bottom << border.left << border_color;
  draw(painter, key.value(), r, scale, [&](QPainter& p) {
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
  });
}

void PictureCache::image(QPainter& painter, const QImage& image, const QRectF& target, const Rect& box, const Corners& radii,
                         bool cut, float scale) {
  Key key;
  key << static_cast<std::uint64_t>(image.cacheKey()) << static_cast<float>(target.x() - box.x)
      << static_cast<float>(target.y() - box.y) << static_cast<float>(target.width()) << static_cast<float>(target.height())
      << radii << static_cast<std::uint64_t>(cut);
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
