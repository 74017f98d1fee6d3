#pragma once
// The title bar's icon buttons and the small glyph buttons of the root view's entries.

#include <cstdint>
#include <string_view>

#include "platform/ui/element.hpp"

namespace tandor::ui {
class Window;
}

namespace tandor::tray {

ui::Element titlebar_icon_button(const ui::Window& window, std::string_view id, std::string_view glyph,
                                 std::uint32_t wash_colour);
ui::Element mini_glyph_button(const ui::Window& window, std::string_view id, std::string_view glyph);

}  // namespace tandor::tray
