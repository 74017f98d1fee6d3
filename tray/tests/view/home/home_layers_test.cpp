// What Home draws over the rest of itself: the friend menu opened on the lowest row of a full
// list, clamped over the footer, and the friend-code help card over the friend list. Each is
// drawn whole, as it is over anything else, and hears its own clicks and keys.

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <filesystem>

#include "common/session/session_file.hpp"
#include "platform/desktop/clipboard.hpp"
#include "tray/src/friend_order/friend_menu.hpp"
#include "tray/tests/view/home/home_fixture.hpp"

namespace tandor::tray {
namespace {

constexpr std::size_t kFriends = 37;

class HomeLayersTest : public HomeFixture {
 protected:
  // A signed-in account with a full list, its session on disk, Home settled.
  void full_list(Language language) {
    fresh_model();
    model->language = language;
    add_friends(kFriends);
    ASSERT_TRUE(write_session(*model->session));
    settle();
  }

  std::size_t index_of(const std::string& id) const {
    const auto& friends = model->friends_state.friends;
    return static_cast<std::size_t>(
        std::find_if(friends.begin(), friends.end(), [&](const Friend& f) { return f.id == id; }) - friends.begin());
  }

  // The pixels inside the element's box, kept clear of its rounded corners.
  QImage inside(const QImage& image, const std::string& id) {
    const ui::Rect r = *window.bounds_of(id);
    return image.copy(static_cast<int>(r.x) + 6, static_cast<int>(r.y) + 6, static_cast<int>(r.width) - 12,
                      static_cast<int>(r.height) - 12);
  }

  // With the pointer out of the way, so no hover look differs between two pictures.
  QImage still_picture() {
    window.pointer_moved({1, 1});
    settle();
    return window.render();
  }

  static bool overlaps(const ui::Rect& a, const ui::Rect& b) { return a.intersects(b); }

  // The entry's own action, on the friend at `at` with `id`, and nothing else: the account stays.
  void expect_done(const std::string& entry, const std::string& id, std::size_t at) {
    EXPECT_EQ(model->friends_state.muted_stream_alert_friend_ids.contains(id), entry == "friend-menu-mute");
    EXPECT_EQ(index_of(id), entry == "friend-menu-move-up" ? at - 1 : entry == "friend-menu-move-down" ? at + 1 : at);
    const auto& pending = model->friends_state.pending_friend_action;
    EXPECT_EQ(pending.has_value(), entry == "friend-menu-remove");
    if (pending) {
      EXPECT_EQ(*pending, (FriendAction{id, std::nullopt, FriendActionKind::Remove}));
    }
    EXPECT_FALSE(model->friend_menu);
    EXPECT_TRUE(model->session);
    EXPECT_EQ(model->screen, Screen::Home);
    EXPECT_TRUE(std::filesystem::exists(*session_file_path())) << "the session file went";
  }
};

TEST_F(HomeLayersTest, EachEntryOfTheMenuOverTheFooterDoesItsOwnActionAndNeverSignsOut) {
  const char* const entries[] = {"friend-menu-mute", "friend-menu-move-up", "friend-menu-move-down", "friend-menu-remove"};
  // Each entry clicked at its centre, clicked where it lies over "Sign out" / "Sair" when it does,
  // and pressed with Return while it has the focus.
  enum class Way { Centre, OverSignOut, Return };
  for (Language language : {Language::English, Language::BrazilianPortuguese}) {
    for (Way way : {Way::Centre, Way::OverSignOut, Way::Return}) {
      for (const char* entry : entries) {
        SCOPED_TRACE(::testing::Message() << entry
                                          << (way == Way::Centre        ? " at its centre"
                                              : way == Way::OverSignOut ? " over Sign out"
                                                                        : " by Return")
                                          << (is_portuguese(language) ? " in Portuguese" : " in English"));
        full_list(language);
        const std::string id = lowest_full_row();
        ASSERT_FALSE(id.empty());
        const std::size_t at = index_of(id);
        click("friend-row-more-" + id);
        ASSERT_TRUE(model->friend_menu);
        settle();
        const ui::Rect box = *window.bounds_of(entry);
        const ui::Rect sign_out = *window.bounds_of("signout");
        // Clamped over the footer, the menu's last entry lies where "Sign out" is drawn.
        ASSERT_TRUE(overlaps(*window.bounds_of("friend-menu-remove"), sign_out));
        if (way == Way::OverSignOut && !overlaps(box, sign_out)) continue;
        if (way == Way::Return) {
          const ui::Frame& frame = window.last_frame();
          window.focus(*frame.nodes[frame.find(entry)].focus);
          ui::KeyEvent enter;
          enter.key = "enter";
          window.key_pressed(enter);
        } else {
          const ui::Point p = way == Way::OverSignOut ? box.intersected(sign_out).center() : box.center();
          window.pointer_moved(p);
          window.mouse_pressed(p, ui::MouseButton::Left);
          window.mouse_released(p, ui::MouseButton::Left);
        }
        expect_done(entry, id, at);
      }
    }
  }
}

TEST_F(HomeLayersTest, TheMenuOverTheFooterIsDrawnAsTheSameMenuOverTheList) {
  for (Language language : {Language::English, Language::BrazilianPortuguese}) {
    SCOPED_TRACE(is_portuguese(language) ? "Portuguese" : "English");
    full_list(language);
    const std::string id = lowest_full_row();
    click("friend-row-more-" + id);
    ASSERT_TRUE(model->friend_menu);
    QImage image = still_picture();
    const ui::Rect menu = *window.bounds_of("friend-context-menu");
    const ui::Rect footer = *window.bounds_of("home-footer");
    // The footer's rule and "Sign out" / "Sair" both run under the menu.
    ASSERT_LT(menu.y, footer.y);
    ASSERT_TRUE(overlaps(menu, *window.bounds_of("signout")));
    const QImage over_footer = inside(image, "friend-context-menu");

    // The same menu, a whole number of pixels higher, over rows only.
    open_friend_menu(model->friend_menu, model->friends_state.friends[index_of(id)], menu.x, menu.y - 300, window);
    image = still_picture();
    ASSERT_FLOAT_EQ(window.bounds_of("friend-context-menu")->y, menu.y - 300);
    EXPECT_TRUE(inside(image, "friend-context-menu") == over_footer);
  }
}

TEST_F(HomeLayersTest, TheHelpCardIsDrawnOverTheListTakesItsOwnClicksAndEscapeClosesIt) {
  for (Language language : {Language::English, Language::BrazilianPortuguese}) {
    SCOPED_TRACE(is_portuguese(language) ? "Portuguese" : "English");
    // The card over an empty list is the reference: opaque, it looks the same over anything.
    fresh_model();
    model->language = language;
    platform::set_clipboard_text("just some text");
    click("paste-friend");
    ASSERT_TRUE(model->friend_code_help_open);
    const QImage alone = inside(still_picture(), "friend-code-help-card");

    add_friends(kFriends);
    const QImage over_list = still_picture();
    const ui::Rect card = *window.bounds_of("friend-code-help-card");
    ASSERT_TRUE(overlaps(card, *window.bounds_of("friend-entry-2000")));
    ASSERT_TRUE(overlaps(card, *window.bounds_of("friends-summary")));
    EXPECT_TRUE(inside(over_list, "friend-code-help-card") == alone);

    // A press on the card, over the first row, reaches neither the row nor its menu.
    const ui::Point on_card = card.center();
    ASSERT_TRUE(window.bounds_of("friend-entry-2000")->contains(on_card));
    window.pointer_moved(on_card);
    window.mouse_pressed(on_card, ui::MouseButton::Right);
    window.mouse_released(on_card, ui::MouseButton::Right);
    EXPECT_FALSE(model->friend_menu);
    window.mouse_pressed(on_card, ui::MouseButton::Left);
    window.mouse_released(on_card, ui::MouseButton::Left);
    EXPECT_TRUE(model->friend_code_help_open);
    EXPECT_TRUE(clicks.empty());

    // Escape closes it, with the focus on Add friend or nowhere in Home.
    for (bool on_button : {true, false}) {
      model->friend_code_help_open = true;
      settle();
      const ui::Frame& frame = window.last_frame();
      if (on_button)
        window.focus(*frame.nodes[frame.find("paste-friend")].focus);
      else
        window.blur();
      ui::KeyEvent escape;
      escape.key = "escape";
      window.key_pressed(escape);
      EXPECT_FALSE(model->friend_code_help_open) << (on_button ? "focus on a button" : "no focus");
    }
  }
}

}  // namespace
}  // namespace tandor::tray
