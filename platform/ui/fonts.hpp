#pragma once
// The faces the views name, mapped to the DejaVu families every build machine has.

#include <QFont>
#include <string>

namespace tandor::ui {

// `size` in logical pixels, `weight` 100..900.
QFont resolve_font(const std::string& family, float size, int weight);

}  // namespace tandor::ui
