/*
 * Draws each gradient once into a transparent picture and copies that picture onto the frame while
 * later calls ask for the same fill. The key mixes the box's size, radii, gradient, scale and the
 * fraction of a device pixel the box starts at, but not its whole-pixel position, so equal boxes
 * in different places share a picture. Each use stamps the entry with the current frame, and
 * end_frame() drops those left unused.
 */
#include "platform/ui/gradient_cache.hpp"

#include <bit>
#include <cmath>

#include "platform/ui/shapes.hpp"

namespace tandor::ui {
namespace {

// Sweeps come every 32 frames, so an unused picture goes 121 to 152 frames after its last use: one
// last used at frame 7 goes at 128, one from frame 8 at 160.
constexpr std::uint64_t kKeepFrames = 120;

std::uint64_t mix(std::uint64_t h, float v) {
  h = (h ^ std::bit_cast<std::uint32_t>(v)) * 0x9e3779b97f4a7c15ULL;
  return h ^ (h >> 29);
}

}  // namespace

void GradientCache::fill(QPainter& painter, const Rect& box, const Corners& radii, const LinearGradient& g, float scale) {
  if (box.width <= 0 || box.height <= 0) return;
  // The picture starts on the device pixel the box starts in; the rest of the way is drawn into it.
  const float left = std::floor(box.x * scale), top = std::floor(box.y * scale);
  // With x 10.5 and scale 1.5 the box starts at 15.75: left is 15 and fx 0.75. A width of 20 then
  // needs ceil(0.75 + 30) = 31 pixels.
  const float fx = box.x * scale - left, fy = box.y * scale - top;
  std::uint64_t key = 1469598103934665603ULL;
  for (float v : {box.width, box.height, radii.top_left, radii.top_right, radii.bottom_right, radii.bottom_left, g.angle_deg,
                  g.from.r, g.from.g, g.from.b, g.from.a, g.from_stop, g.to.r, g.to.g, g.to.b, g.to.a, g.to_stop, scale, fx, fy}) {
    key = mix(key, v);
  }
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    const int w = static_cast<int>(std::ceil(fx + box.width * scale));
    const int h = static_cast<int>(std::ceil(fy + box.height * scale));
    QImage picture(std::max(1, w), std::max(1, h), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
      QPainter p(&picture);
      p.setRenderHint(QPainter::Antialiasing);
      p.translate(fx, fy);
      p.scale(scale, scale);
      const Rect local{0, 0, box.width, box.height};
      const QBrush brush = fill_brush(Fill(g), local);
      if (radii.any())
        p.fillPath(rounded_rect_path(local, radii), brush);
      else
        p.fillRect(QRectF(0, 0, box.width, box.height), brush);
    }
    picture.setDevicePixelRatio(scale);
    it = entries_.emplace(key, Entry{std::move(picture), frame_}).first;
  }
  it->second.used = frame_;
  painter.drawImage(QPointF(left / scale, top / scale), it->second.picture);
}

void GradientCache::end_frame() {
  ++frame_;
  if (frame_ % 32 != 0) return;
  std::erase_if(entries_, [this](const auto& kv) { return kv.second.used + kKeepFrames < frame_; });
}

}  // namespace tandor::ui
