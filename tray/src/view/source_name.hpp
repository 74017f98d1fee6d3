#pragma once
// How a capture source is named on screen.

#include <string>
#include <string_view>

#include "tray/src/supervisor/window_target.hpp"

namespace tandor::tray {

// A program's image name without its folder or ".exe", first letter in upper case ("notepad.exe"
// gives "Notepad"); empty stays empty.
std::string display_process_name(std::string_view process);
// The title, or the program's name when the title is empty.
std::string source_display_name(const WindowTarget& target);

}  // namespace tandor::tray
