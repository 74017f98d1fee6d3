#pragma once
// The friend menu's own items: muting a friend's stream alerts, and moving the friend one row.

#include <optional>

#include "platform/ui/window.hpp"
#include "tray/src/friend_order/friend_menu.hpp"
#include "tray/src/friends/friends_state.hpp"
#include "tray/src/session/client_session.hpp"
#include "tray/src/session/preferences.hpp"

namespace tandor::tray {

// Toggles the menu's friend in the muted set and closes the menu. True when the set changed:
// the caller saves preferences.
bool toggle_stream_alerts(FriendsState& state, std::optional<FriendMenu>& menu, ui::Window& window);

enum class MenuMove { Up, Down };

// Moves the menu's friend one row. Outside the list nothing happens and the menu stays open.
// Otherwise the menu is dropped, the focus goes back, and the friend's new row is returned when
// the move was made (the caller then saves preferences and restarts the presence long-poll).
struct MenuMoveResult {
  bool menu_closed = false;
  std::optional<std::size_t> new_index;
};
MenuMoveResult move_friend_from_menu(FriendsState& state, Preferences& preferences, const std::optional<Session>& session,
                                     std::optional<FriendMenu>& menu, ui::Window& window, MenuMove move);

}  // namespace tandor::tray
