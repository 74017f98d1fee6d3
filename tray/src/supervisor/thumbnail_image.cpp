#include "tray/src/supervisor/thumbnail_image.hpp"

#include <QImage>
#include <bit>
#include <limits>

namespace tandor::tray {

std::optional<ui::Picture> window_thumbnail_image(std::uint32_t width, std::uint32_t height,
                                                  std::vector<std::uint8_t> bgra) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (width == 0 || height == 0) return std::nullopt;
  if (static_cast<std::uint64_t>(width) > kMax / 4 / height) return std::nullopt;
  const std::uint64_t needed = static_cast<std::uint64_t>(width) * 4 * height;
  if (bgra.size() < needed || width > static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4) ||
      height > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  // Blue, green, red, alpha in memory is Qt's ARGB32 on a little-endian machine; the buffer moves
  // into the image and is freed with it.
  static_assert(std::endian::native == std::endian::little, "ARGB32 is blue, green, red, alpha only on little-endian");
  auto* owned = new std::vector<std::uint8_t>(std::move(bgra));
  QImage image(owned->data(), static_cast<int>(width), static_cast<int>(height), static_cast<qsizetype>(width) * 4,
               QImage::Format_ARGB32, [](void* buffer) { delete static_cast<std::vector<std::uint8_t>*>(buffer); }, owned);
  return std::make_shared<const QImage>(std::move(image));
}

}  // namespace tandor::tray
