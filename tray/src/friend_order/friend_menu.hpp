#pragma once
// The friend context menu of the Home list: which friend it is for, where it stands, and the
// focus handles of its container and its four items.

#include <optional>
#include <string>

#include "platform/ui/handles.hpp"
#include "platform/ui/window.hpp"
#include "tray/src/session/friend.hpp"

namespace tandor::tray {

struct FriendMenu {
  std::string friend_id{};
  std::string friend_name{};
  std::optional<ui::FocusHandle> restore_focus{};
  ui::FocusHandle menu{};  // "friend-context-menu", not a tab stop
  ui::FocusHandle mute{};  // "friend-menu-mute"
  ui::FocusHandle move_up{};    // "friend-menu-move-up"
  ui::FocusHandle move_down{};  // "friend-menu-move-down"
  ui::FocusHandle remove{};     // "friend-menu-remove"
  float x = 0;
  float y = 0;
};

// Replaces any open menu (without moving the focus back) and focuses the new menu's mute item.
void open_friend_menu(std::optional<FriendMenu>& menu, const Friend& of, float x, float y, ui::Window& window);

// Drops the menu and gives the focus back to where it was when the menu opened.
void close_friend_menu(std::optional<FriendMenu>& menu, ui::Window& window);

// Whether one of the menu's five handles holds the keyboard focus.
bool friend_menu_has_focus(const FriendMenu& menu, const ui::Window& window);

}  // namespace tandor::tray
