#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstdint>
#include <vector>

#include "platform/ui/pixel_math.hpp"

namespace tandor::ui {
namespace {

// Premultiplied pixels of every alpha with channels up to it, with runs of four wholly opaque
// and wholly clear pixels among them, and a length that leaves a tail shorter than four.
std::vector<std::uint32_t> over_pixels() {
  std::vector<std::uint32_t> pixels;
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (std::uint32_t a = 0; a < 256; ++a) {
    for (int k = 0; k < 12; ++k) {
      const std::uint32_t r = a == 0 ? 0 : next() % (a + 1), g = a == 0 ? 0 : next() % (a + 1);
      const std::uint32_t b = a == 0 ? 0 : next() % (a + 1);
      pixels.push_back(a << 24 | r << 16 | g << 8 | b);
    }
    if (a % 16 == 0) pixels.insert(pixels.end(), {0xff112233u, 0xff445566u, 0xff778899u, 0xffaabbccu, 0, 0, 0, 0});
  }
  pixels.resize(pixels.size() / 4 * 4 + 3);
  return pixels;
}

QImage line_of(const std::vector<std::uint32_t>& pixels, QImage::Format format) {
  QImage image(static_cast<int>(pixels.size()), 1, format);
  std::copy(pixels.begin(), pixels.end(), reinterpret_cast<std::uint32_t*>(image.bits()));
  return image;
}

// The window lays its layers together by hand: what shows must be what Qt's own source-over
// would have drawn, on a premultiplied target and on an opaque one.
TEST(PixelMath, ComposeLineMatchesQtsSourceOver) {
  const std::vector<std::uint32_t> over = over_pixels();
  std::vector<std::uint32_t> under(over.size());
  std::uint32_t seed = 99;
  for (std::uint32_t& u : under) u = (seed = seed * 1664525u + 1013904223u) | 0xff000000u;
  for (QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
    QImage drawn = line_of(under, format);
    {
      QPainter p(&drawn);
      p.drawImage(0, 0, line_of(over, QImage::Format_ARGB32_Premultiplied));
    }
    const std::uint32_t fill = format == QImage::Format_RGB32 ? 0xff000000u : 0;
    std::vector<std::uint32_t> out(over.size());
    compose_line(out.data(), under.data(), over.data(), static_cast<int>(out.size()), fill);
    const auto* want = reinterpret_cast<const std::uint32_t*>(drawn.constBits());
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], want[i]) << "pixel " << i << " over " << std::hex << over[i];
    compose_line(out.data(), under.data(), nullptr, static_cast<int>(out.size()), fill);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], under[i] | fill);
  }
}

}  // namespace
}  // namespace tandor::ui
