/*
 * Holds the navigation flag for the calling thread and recognises navigation keys by exact,
 * case-sensitive name.
 */
#include "tray/src/ui/keyboard_navigation.hpp"

#include <array>
#include <algorithm>

namespace tandor::tray {
namespace {

// Being thread-local, a change is seen only by reads on the thread that made it.
thread_local bool navigation_mode = false;

}  // namespace

bool keyboard_navigation() { return navigation_mode; }

bool set_keyboard_navigation(bool on) {
  const bool changed = navigation_mode != on;
  navigation_mode = on;
  return changed;
}

bool is_navigation_key(std::string_view key) {
  constexpr std::array<std::string_view, 8> kKeys = {"up", "down", "left", "right", "tab", "enter", "space", "escape"};
  return std::find(kKeys.begin(), kKeys.end(), key) != kKeys.end();
}

}  // namespace tandor::tray
