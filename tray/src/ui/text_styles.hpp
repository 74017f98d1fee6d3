#pragma once
// Text builders: coloured runs in the inherited font, monospaced codes, headings and labels.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/element.hpp"

namespace tandor::tray {

ui::Element colored_text(std::string text, std::uint32_t colour);
ui::Element colored_text_str(std::string_view text, std::uint32_t colour);
// "Cascadia Mono" 10 px, weight 500.
ui::Element mono_text(std::string text, std::uint32_t colour);
ui::Element mono_text_str(std::string_view text, std::uint32_t colour);
// "Bahnschrift" weight 600 in the primary text colour.
ui::Element heading_text(std::string_view text, float size);
// "Bahnschrift" 13 px weight 500.
ui::Element label_text(std::string_view text);
// The visible text centred in a box as wide as the widest of it and its alternatives, so a
// label that switches among known texts keeps its width.
ui::Element stable_width_label(std::string_view visible, const std::vector<std::string_view>& alternatives);
// Title and one-line description on the left, the control (if any) on the right.
ui::Element setting_row(std::string_view title, std::string_view description, std::optional<ui::Element> control);

}  // namespace tandor::tray
