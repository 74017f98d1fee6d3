// Home with 0, 1 and 20 friends in both languages, the friend menu and a drag, the menu on the
// lowest row of a full list and the friend-code help card over the list, written as PNG
// files for a person to look at: build/<preset>/screenshots/home, or the folder named by
// TANDOR_SCREENSHOT_DIR. A writer, not a test: nothing here judges the pictures, so ctest does not
// run it (`build/ci/tests/tray_home_screenshots` does).

#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/desktop/clipboard.hpp"
#include "tray/src/friend_order/friend_menu.hpp"
#include "tray/tests/view/home/home_fixture.hpp"

namespace tandor::tray {
namespace {

class HomeScreenshotTest : public HomeFixture {};

std::filesystem::path screenshot_folder() {
  const char* dir = std::getenv("TANDOR_SCREENSHOT_DIR");
  std::filesystem::path folder = dir && *dir ? dir : TANDOR_HOME_SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);
  return folder;
}

TEST_F(HomeScreenshotTest, WritesHomeWithZeroOneAndTwentyFriendsInBothLanguages) {
  const std::filesystem::path dir = screenshot_folder();
  for (Language language : {Language::English, Language::BrazilianPortuguese}) {
    for (std::size_t count : {0u, 1u, 20u}) {
      model->language = language;
      model->friends_state.friends.clear();
      add_friends(count);
      model->friends_state.presence_by_id.clear();
      if (count > 0) model->friends_state.presence_by_id["2000"] = presence::Live{"ABC-234"};
      if (count > 2) model->friends_state.presence_by_id["2002"] = presence::Full{};
      settle();
      const QImage image = window.render();
      EXPECT_EQ(image.width(), 480);
      EXPECT_EQ(image.height(), 660);
      const std::string name = std::string("home-") + (is_portuguese(language) ? "pt" : "en") + "-" +
                               std::to_string(count) + ".png";
      EXPECT_TRUE(image.save(QString::fromStdString((dir / name).string()), "PNG")) << name;
    }
  }
}

TEST_F(HomeScreenshotTest, WritesTheFriendMenuAndADragInProgress) {
  const std::filesystem::path dir = screenshot_folder();
  add_friends(5);
  open_friend_menu(model->friend_menu, model->friends_state.friends[1], 300, 220, window);
  settle();
  EXPECT_TRUE(window.render().save(QString::fromStdString((dir / "home-en-menu.png").string()), "PNG"));

  model->friend_menu.reset();
  settle();
  const ui::Rect handle = *window.bounds_of("friend-drag-2003");
  const ui::Rect target = *window.bounds_of("friend-row-2000");
  window.pointer_moved(handle.center());
  window.mouse_pressed(handle.center(), ui::MouseButton::Left);
  window.pointer_moved({handle.center().x + 4, handle.center().y - 30});
  window.pointer_moved({target.x + 60, target.center().y});
  ASSERT_TRUE(window.dragging());
  settle();
  EXPECT_TRUE(window.render().save(QString::fromStdString((dir / "home-en-drag.png").string()), "PNG"));
  window.mouse_released({target.x + 60, target.center().y}, ui::MouseButton::Left);
}

TEST_F(HomeScreenshotTest, WritesTheMenuOnTheLowestRowOfAFullListAndTheHelpCardOverTheList) {
  const std::filesystem::path dir = screenshot_folder();
  for (Language language : {Language::English, Language::BrazilianPortuguese}) {
    const std::string lang = is_portuguese(language) ? "pt" : "en";
    fresh_model();
    model->language = language;
    add_friends(37);
    model->friends_state.presence_by_id["2001"] = presence::Live{"ABC-234"};
    settle();
    click("friend-row-more-" + lowest_full_row());
    window.pointer_moved({1, 1});
    settle();
    EXPECT_TRUE(window.render().save(QString::fromStdString((dir / ("home-" + lang + "-menu-lowest-row.png")).string()), "PNG"));

    model->friend_menu.reset();
    platform::set_clipboard_text("just some text");
    click("paste-friend");
    window.pointer_moved({1, 1});
    settle();
    EXPECT_TRUE(model->friend_code_help_open);
    EXPECT_TRUE(window.render().save(QString::fromStdString((dir / ("home-" + lang + "-help-card.png")).string()), "PNG"));
  }
}

}  // namespace
}  // namespace tandor::tray
