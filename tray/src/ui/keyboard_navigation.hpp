#pragma once
// Keyboard-navigation mode: one flag per UI thread, off at start. A navigation key turns it on,
// a mouse press turns it off; controls attach their keyboard-focus look only while it is on.

#include <string_view>

namespace tandor::tray {

bool keyboard_navigation();
// True when the flag changed (the window then redraws).
bool set_keyboard_navigation(bool on);
// "up", "down", "left", "right", "tab", "enter", "space", "escape".
bool is_navigation_key(std::string_view key);

}  // namespace tandor::tray
