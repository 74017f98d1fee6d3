#pragma once
// The screens of the main window and the click a move between two of them plays.

#include <cstdint>

namespace tandor::tray {

enum class Screen : std::uint8_t { SignIn = 0, Home = 1, Share = 2, Streaming = 3, Watching = 4, Settings = 5 };

// The navigation click (0 forward, 1 back) for a move from `from` to `to`; `from` != `to`.
std::uint8_t navigation_click(Screen from, Screen to);

}  // namespace tandor::tray
