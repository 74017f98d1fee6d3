#pragma once
// The buttons every view uses. Each returns one element; the caller attaches its click listener.
// The keyboard-focus look is attached only in keyboard-navigation mode. Every button carries a
// hover wash keyed by its element id.

#include <string>
#include <string_view>

#include "platform/ui/element.hpp"

namespace tandor::ui {
class Window;
}

namespace tandor::tray {

// Neutral small buttons: 30 px high with a label; sized by their content; around any content.
ui::Element indexed_button(const ui::Window& window, std::string id, std::string_view label);
ui::Element text_button(const ui::Window& window, std::string_view id, std::string_view label);
ui::Element action_button(const ui::Window& window, std::string_view id, ui::Element content);
// Accent-filled small button for a row's primary action.
ui::Element indexed_button_bold(const ui::Window& window, std::string id, std::string_view label);
// Accent-outlined button, 30 px high.
ui::Element outline_button(const ui::Window& window, std::string_view id, std::string_view label);
// Full-width accent-filled button with the id "signin".
ui::Element signin_button(const ui::Window& window, std::string_view label);
// Full-width neutral button.
ui::Element wide_button(const ui::Window& window, std::string_view id, std::string_view label);
// One option of an option row; a selected chip has no hover look and keeps the arrow pointer.
ui::Element choice_chip(std::string id, std::string_view label, bool selected);

}  // namespace tandor::tray
