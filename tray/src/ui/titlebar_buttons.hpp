#pragma once
// The title bar's icon buttons and the small glyph buttons of the root view's entries.

#include <cstdint>
#include <string_view>

#include "platform/ui/element.hpp"

namespace tandor::ui {
class Window;
}

namespace tandor::tray {

// The glyphs and washes of the title bar and the entries' small buttons.
inline constexpr std::string_view kSettingsGlyph = "\u2699\uFE0E";
inline constexpr std::string_view kMinimiseGlyph = "\u2212";
inline constexpr std::string_view kCloseGlyph = "\u00D7";
inline constexpr std::string_view kCollapseGlyph = "\u25B4";
inline constexpr std::string_view kExpandGlyph = "\u25BE";
inline constexpr std::string_view kDismissGlyph = "\u2715";
inline constexpr std::uint32_t kTitlebarWash = 0x232327;
inline constexpr std::uint32_t kCloseWash = 0x9A2E2E;

ui::Element titlebar_icon_button(const ui::Window& window, std::string_view id, std::string_view glyph,
                                 std::uint32_t wash_colour);
ui::Element mini_glyph_button(const ui::Window& window, std::string_view id, std::string_view glyph);

}  // namespace tandor::tray
