#include "platform/ui/fonts.hpp"

#include <cmath>

namespace tandor::ui {

int whole_pixel_size(float size) { return std::max(1, static_cast<int>(std::lround(size))); }

QFont resolve_font(const std::string& family, float size, int weight) {
  QFont font;
  if (family == "Bahnschrift") {
    font.setFamily(QStringLiteral("DejaVu Sans"));
    font.setStretch(QFont::Condensed);
  } else if (family == "Cascadia Mono" || family == "Consolas" || family == "DejaVu Sans Mono") {
    font.setFamily(QStringLiteral("DejaVu Sans Mono"));
  } else {
    // "Segoe UI", "Segoe UI Symbol" and anything unknown.
    font.setFamily(QStringLiteral("DejaVu Sans"));
  }
  // Pixel sizes keep text the same size on every paint device, whatever its DPI.
  font.setPixelSize(whole_pixel_size(size));
  font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

}  // namespace tandor::ui
