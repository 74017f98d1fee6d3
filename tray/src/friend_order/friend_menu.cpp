/*
 * Opens and closes the friend menu and moves the keyboard focus with it. The menu remembers the
 * focus holder from before it opened, and closing hands the focus back.
 */
#include "tray/src/friend_order/friend_menu.hpp"

namespace tandor::tray {

void open_friend_menu(std::optional<FriendMenu>& menu, const Friend& of, float x, float y, ui::Window& window) {
  FriendMenu opened{
      .friend_id = of.id,
      .friend_name = of.name,
      .restore_focus = window.focused(),
      .menu = ui::FocusHandle(),
      .mute = ui::FocusHandle(),
      .move_up = ui::FocusHandle(),
      .move_down = ui::FocusHandle(),
      .remove = ui::FocusHandle(),
      .x = x,
      .y = y,
  };
  // Must come after `window.focused()` was read above, or the menu would remember its own item.
  window.focus(opened.mute);
  menu = std::move(opened);
}

void close_friend_menu(std::optional<FriendMenu>& menu, ui::Window& window) {
  // Copied out first, because the reset destroys the menu that holds it. With no menu open, the
  // focus stays put.
  std::optional<ui::FocusHandle> restore = menu ? menu->restore_focus : std::nullopt;
  menu.reset();
  if (restore) window.focus(*restore);
}

bool friend_menu_has_focus(const FriendMenu& menu, const ui::Window& window) {
  for (const ui::FocusHandle* h : {&menu.menu, &menu.mute, &menu.move_up, &menu.move_down, &menu.remove}) {
    if (window.is_focused(*h)) return true;
  }
  return false;
}

}  // namespace tandor::tray
