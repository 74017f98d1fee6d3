#pragma once

#include <cstdint>
#include <string>

namespace tandor::tray {

// One capturable window as the engine's `list --json` reports it; hwnd 0 is the whole display.
struct WindowTarget {
  std::int64_t hwnd = 0;
  std::string title;
  std::string process;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const WindowTarget&, const WindowTarget&) = default;
};

}  // namespace tandor::tray
