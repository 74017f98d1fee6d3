/*
 * Renders each distinct shadow once and hands the stored picture back until it has gone unused for
 * a while. On a miss, get() fills the grown box into an alpha mask, has blur_alpha() smear it with
 * repeated box passes, then tints the result. Hits and new entries are stamped with the frame
 * counter that end_frame() advances, and old stamps are what get an entry dropped.
 */
#include "platform/ui/shadow_cache.hpp"

#include <QPainter>
#include <cmath>
#include <fmt/core.h>
#include <vector>

#include "platform/ui/shapes.hpp"

namespace tandor::ui {
namespace {

constexpr std::uint64_t kKeepFrames = 120;

// One pass of a box blur of width 2r+1 over one row or column.
void box_pass(std::uint8_t* data, int count, int stride, int r, std::vector<int>& tmp) {
  // Sums go to `tmp` first, since the sliding window still reads original values behind the
  // current pixel.
  tmp.assign(static_cast<std::size_t>(count), 0);
  int sum = 0;
  const int width = 2 * r + 1;
  // Pixels past either end count as zero, so the mask fades out at its edges.
  auto at = [&](int i) { return i < 0 || i >= count ? 0 : data[static_cast<std::ptrdiff_t>(i) * stride]; };
  for (int i = -r; i <= r; ++i) sum += at(i);
  for (int i = 0; i < count; ++i) {
    tmp[static_cast<std::size_t>(i)] = sum;
    // Moves the window from i-r..i+r to i+1-r..i+1+r, so the cost per pixel does not grow with r.
    sum += at(i + r + 1) - at(i - r);
  }
  for (int i = 0; i < count; ++i) {
    data[static_cast<std::ptrdiff_t>(i) * stride] = static_cast<std::uint8_t>(tmp[static_cast<std::size_t>(i)] / width);
  }
}

}  // namespace

void blur_alpha(QImage& mask, float radius) {
  float sigma = radius / 2.0f;
  // Under one device pixel of radius the mask stays sharp.
  if (sigma < 0.5f) return;
  // Three box passes of this width approximate the Gaussian (W3C filter effects formula).
  int d = static_cast<int>(std::floor(sigma * 3.0f * std::sqrt(2.0f * 3.14159265f) / 4.0f + 0.5f));
  // A radius of 8 gives sigma 4, d = 8 and r = 4, so each pass averages 9 pixels.
  int r = std::max(1, d / 2);
  std::vector<int> tmp;
  const int w = mask.width(), h = mask.height();
  const int stride = static_cast<int>(mask.bytesPerLine());
  std::uint8_t* bits = mask.bits();
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) box_pass(bits + static_cast<std::ptrdiff_t>(y) * stride, w, 1, r, tmp);
    for (int x = 0; x < w; ++x) box_pass(bits + x, h, stride, r, tmp);
  }
}

const ShadowImage& ShadowCache::get(Size size, const Corners& radius, const Shadow& shadow, float scale) {
  // The shadow's offset is left out because the picture does not depend on it; anything new that
  // alters the pixels must join the key.
  std::string key = fmt::format("{}x{}|{},{},{},{}|{},{}|{},{},{},{}|{}", size.width, size.height, radius.top_left,
                                radius.top_right, radius.bottom_right, radius.bottom_left, shadow.blur, shadow.spread,
                                shadow.color.r, shadow.color.g, shadow.color.b, shadow.color.a, scale);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    it->second.used = frame_;
    return it->second.shadow;
  }
  ShadowImage out;
  // Room for the blur to spread: a blur of 8 at scale 1 pads by 13, and three passes with r = 4
  // reach 12.
  out.pad = std::ceil(shadow.blur * 1.5f) + 1.0f;
  float w = std::max(0.0f, size.width + 2 * shadow.spread);
  float h = std::max(0.0f, size.height + 2 * shadow.spread);
  int iw = static_cast<int>(std::ceil((w + 2 * out.pad) * scale));
  int ih = static_cast<int>(std::ceil((h + 2 * out.pad) * scale));
  QImage mask(std::max(1, iw), std::max(1, ih), QImage::Format_Alpha8);
  mask.fill(0);
  {
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    // Rounded corners grow with the spread, 8 becoming 12 for a spread of 4, while square ones
    // stay square.
    Corners grown{radius.top_left > 0 ? radius.top_left + shadow.spread : 0,
                  radius.top_right > 0 ? radius.top_right + shadow.spread : 0,
                  radius.bottom_right > 0 ? radius.bottom_right + shadow.spread : 0,
                  radius.bottom_left > 0 ? radius.bottom_left + shadow.spread : 0};
    p.fillPath(rounded_rect_path({out.pad, out.pad, w, h}, grown), Qt::black);
  }
  blur_alpha(mask, shadow.blur * scale);
  QImage coloured(mask.size(), QImage::Format_ARGB32_Premultiplied);
  coloured.fill(QColor::fromRgbF(shadow.color.r, shadow.color.g, shadow.color.b, shadow.color.a));
  {
    QPainter p(&coloured);
    // Keeps the flat colour but multiplies it by the mask's alpha.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, mask);
  }
  // Set only after painting, as a painter opened on an image with a ratio would scale the mask
  // too.
  coloured.setDevicePixelRatio(scale);
  out.image = std::move(coloured);
  return entries_.emplace(key, Entry{std::move(out), frame_}).first->second.shadow;
}

void ShadowCache::end_frame() {
  ++frame_;
  if (frame_ % 32 != 0) return;
  // Sweeps run every 32 frames, so an entry last used in frame 0 goes at frame 128. References
  // returned by get() to dropped entries die here.
  std::erase_if(entries_, [this](const auto& kv) { return kv.second.used + kKeepFrames < frame_; });
}

}  // namespace tandor::ui
