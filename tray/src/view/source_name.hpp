#pragma once
// How a capture source is named on screen.

#include <string>
#include <string_view>

#include "tray/src/supervisor/window_target.hpp"

namespace tandor::tray {

// A program's image name without a lower-case ".exe", its first character in upper case by the
// full Unicode rule ("notepad.exe" gives "Notepad", "ß.exe" gives "SS"); "GAME.EXE" keeps its
// suffix and empty stays empty.
std::string display_process_name(std::string_view process);
// The title, or the program's name when the title is empty.
std::string source_display_name(const WindowTarget& target);
// The program's name, its size: "Notepad · 1280×720".
std::string source_process_line(const WindowTarget& target);

}  // namespace tandor::tray
