#pragma once
// A head-and-shoulders outline from two bordered boxes; two of them make the "people" glyph.

#include <cstdint>

#include "platform/ui/element.hpp"

namespace tandor::tray {

ui::Element person_outline_figure(float size, std::uint32_t colour, float left, float scale);

}  // namespace tandor::tray
