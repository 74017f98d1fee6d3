#pragma once
// The faces the views name, mapped to the DejaVu families every build machine has.

#include <QFont>
#include <string>

namespace tandor::ui {

// Qt loads fonts at whole pixel sizes only: text of a size between them is laid out at the
// nearest whole one and scaled by `size / whole_pixel_size(size)`.
int whole_pixel_size(float size);

// `size` in logical pixels (taken to the whole pixel size), `weight` 100..900.
QFont resolve_font(const std::string& family, float size, int weight);

}  // namespace tandor::ui
