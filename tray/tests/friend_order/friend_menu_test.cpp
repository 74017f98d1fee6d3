/*
 * Checks the friend menu's life against keyboard focus, then the actions started from it. Opening
 * a menu puts the focus on its mute item, and closing it returns the focus to whatever held it at
 * opening. The action tests go through the same open step and then mute or move a friend, checking
 * the state, the stored order, the menu and the focus together. An offscreen host and a manual
 * clock stand in for a real window.
 */
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "platform/ui/host.hpp"
#include "platform/ui/window.hpp"
#include "tray/src/friend_order/friend_menu.hpp"

namespace tandor::tray {
namespace {

TEST(FriendMenu, OpensOnTheMuteItemAndGivesTheFocusBack) {
  ManualClock clock;
  ui::OffscreenHost host;
  // The window draws only an empty element, since these tests look at focus and not at layout.
  ui::Window window(host, clock, [](ui::Window&) { return ui::div(); });
  ui::FocusHandle row;
  // The focus must be on the row before the menu opens, because that is the handle a later close
  // gives it back to.
  window.focus(row);

  std::optional<FriendMenu> menu;
  open_friend_menu(menu, Friend{"1", "Ana", std::nullopt}, 10, 20, window);
  ASSERT_TRUE(menu);
  EXPECT_TRUE(window.is_focused(menu->mute));
  EXPECT_TRUE(friend_menu_has_focus(*menu, window));
  EXPECT_EQ(menu->x, 10);

  open_friend_menu(menu, Friend{"2", "Bo", std::nullopt}, 30, 40, window);
  EXPECT_EQ(menu->friend_id, "2");
  EXPECT_TRUE(window.is_focused(menu->mute)) << "a second menu replaces the first";

  close_friend_menu(menu, window);
  EXPECT_FALSE(menu);
  EXPECT_FALSE(window.is_focused(row)) << "the replaced menu's focus was the first menu's item, now gone";

  open_friend_menu(menu, Friend{"1", "Ana", std::nullopt}, 0, 0, window);
  // Drops the menu without close_friend_menu, so no focus is restored. The row is focused by hand
  // next, which makes it what the following open remembers.
  menu.reset();
  window.focus(row);
  open_friend_menu(menu, Friend{"1", "Ana", std::nullopt}, 0, 0, window);
  close_friend_menu(menu, window);
  EXPECT_TRUE(window.is_focused(row));
  close_friend_menu(menu, window);  // nothing open: nothing happens
  EXPECT_TRUE(window.is_focused(row));
}

}  // namespace
}  // namespace tandor::tray

#include "tray/src/friends/friend_menu_actions.hpp"

namespace tandor::tray {
namespace {

TEST(FriendMenuActions, MuteAndMoveFromTheMenu) {
  ManualClock clock;
  ui::OffscreenHost host;
  ui::Window window(host, clock, [](ui::Window&) { return ui::div(); });
  ui::FocusHandle row;
  window.focus(row);
  const std::optional<Session> me = Session{"t", "me", "Me", std::nullopt};
  FriendsState state;
  state.friends = {{"a", "A", std::nullopt}, {"b", "B", std::nullopt}, {"c", "C", std::nullopt}};
  Preferences preferences;
  std::optional<FriendMenu> menu;

  open_friend_menu(menu, state.friends[1], 0, 0, window);
  EXPECT_TRUE(toggle_stream_alerts(state, menu, window));
  EXPECT_EQ(state.muted_stream_alert_friend_ids, std::set<std::string>{"b"});
  EXPECT_FALSE(menu);
  EXPECT_TRUE(window.is_focused(row));
  // The first toggle closed the menu, so it is opened again; toggling the same friend a second
  // time must remove the id and not add it twice.
  open_friend_menu(menu, state.friends[1], 0, 0, window);
  EXPECT_TRUE(toggle_stream_alerts(state, menu, window));
  EXPECT_TRUE(state.muted_stream_alert_friend_ids.empty());

  open_friend_menu(menu, state.friends[0], 0, 0, window);
  // A move that cannot happen leaves the menu open, and the Down move below uses that same menu
  // without opening it again.
  EXPECT_FALSE(move_friend_from_menu(state, preferences, me, menu, window, MenuMove::Up).menu_closed);
  EXPECT_TRUE(menu) << "moving the first friend up does nothing and keeps the menu";
  const MenuMoveResult down = move_friend_from_menu(state, preferences, me, menu, window, MenuMove::Down);
  EXPECT_TRUE(down.menu_closed);
  // Friend a goes from index 0 to 1, so a, b, c becomes b, a, c. The whole new order is stored
  // under the session's id, although no order was stored before.
  EXPECT_EQ(down.new_index, 1u);
  EXPECT_EQ(state.friends[1].id, "a");
  EXPECT_EQ(preferences.friend_accounts["me"].custom_friend_order, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(window.is_focused(row));

  // Index 2 still holds c after the earlier move, so this tries to push the last friend past the
  // end.
  open_friend_menu(menu, state.friends[2], 0, 0, window);
  EXPECT_FALSE(move_friend_from_menu(state, preferences, me, menu, window, MenuMove::Down).menu_closed);
  EXPECT_TRUE(menu);
}

}  // namespace
}  // namespace tandor::tray
