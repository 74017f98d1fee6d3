/*
 * Maps a change of screen to a click: moves to Home or the landing usually sound as back, though
 * Settings to SignIn and moves off the landing sound forward.
 */
#include "tray/src/client/screen.hpp"

namespace tandor::tray {

std::uint8_t navigation_click(Screen from, Screen to) {
  const bool to_home_or_sign_in = to == Screen::Home || to == Screen::SignIn;
  switch (from) {
    case Screen::SignIn: return 0;
    case Screen::Home:
    case Screen::Share:
    case Screen::Watching: return to_home_or_sign_in ? 1 : 0;
    case Screen::Streaming: return (to_home_or_sign_in || to == Screen::Watching) ? 1 : 0;
    case Screen::Settings: return to == Screen::Home ? 1 : 0;
  }
  return 0;
}

}  // namespace tandor::tray
