/*
 * Carries out the friend menu's choices on FriendsState. Both functions look the friend up again
 * by id, since the list may have changed while the menu was open, and leave the menu alone if the
 * friend is gone. Saving is left to the caller, who learns from the result whether there is
 * anything to save.
 */
#include "tray/src/friends/friend_menu_actions.hpp"

#include <algorithm>

#include "tray/src/friend_order/custom_order.hpp"

namespace tandor::tray {
namespace {

std::optional<std::size_t> index_of(const std::vector<Friend>& friends, const std::string& id) {
  auto found = std::find_if(friends.begin(), friends.end(), [&](const Friend& f) { return f.id == id; });
  if (found == friends.end()) return std::nullopt;
  return static_cast<std::size_t>(found - friends.begin());
}

}  // namespace

bool toggle_stream_alerts(FriendsState& state, std::optional<FriendMenu>& menu, ui::Window& window) {
  if (!menu || !index_of(state.friends, menu->friend_id)) return false;
  // Copied first, because closing the menu drops the string it came from.
  const std::string id = menu->friend_id;
  // erase returns the number removed; 0 means the friend was not muted, so the id is added.
  if (!state.muted_stream_alert_friend_ids.erase(id)) state.muted_stream_alert_friend_ids.insert(id);
  close_friend_menu(menu, window);
  return true;
}

MenuMoveResult move_friend_from_menu(FriendsState& state, Preferences& preferences, const std::optional<Session>& session,
                                     std::optional<FriendMenu>& menu, ui::Window& window, MenuMove move) {
  if (!menu) return {};
  const auto j = index_of(state.friends, menu->friend_id);
  if (!j) return {};
  // With three friends, row 0 cannot go up and row 2 cannot go down.
  if ((move == MenuMove::Up && *j == 0) || (move == MenuMove::Down && *j + 1 >= state.friends.size())) return {};
  const std::size_t target = move == MenuMove::Up ? *j - 1 : *j + 1;
  const std::string moving = menu->friend_id;
  const std::string onto = state.friends[target].id;
  close_friend_menu(menu, window);
  MenuMoveResult result{.menu_closed = true, .new_index = std::nullopt};
  // The reorder may decline; the menu is then closed but new_index stays empty.
  if (reorder_friend(state.friends, preferences, session, moving, onto)) result.new_index = target;
  return result;
}

}  // namespace tandor::tray
