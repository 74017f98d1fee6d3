// Home with 0, 1 and 20 friends in both languages, 37 friends and 37 requests with names that
// do not fit (rows with them cut out at twice the size), the friend menu and a drag, the menu on
// the lowest row of a full list and the friend-code help card over the list, written as PNG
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

// Draws Home in the fixture's offscreen window and saves what it drew under the folder given by
// screenshot_folder. Each test fills the fixture's model, calls settle, then renders and saves, in
// that order, so that the picture shows the new state at rest. The model and window carry over
// from one picture to the next, so a loop puts back the scale, scroll offset or menu it changed
// before the next picture needs them. The expectations cover the picture's size, the state being
// shown and whether the file could be written.
class HomeScreenshotTest : public HomeFixture {
 protected:
  // 37 friends and 37 requests (30 to answer, 7 sent), the hard names first, some friends live.
  void fill_with_hard_names() {
    const std::vector<std::string>& hard = hard_names();
    // Past the end of the hard names the number counts from one: index 36 gives "Friend 37".
    auto name_at = [&](std::size_t i) { return i < hard.size() ? hard[i] : "Friend " + std::to_string(i + 1); };
    model->friends_state.friends.clear();
    model->friends_state.presence_by_id.clear();
    for (std::size_t i = 0; i < 37; ++i) {
      const std::string id = std::to_string(2000 + i);
      model->friends_state.friends.push_back(Friend{id, name_at(i), std::nullopt});
      // Index modulo 3 spreads the states: 13 friends live, 12 offline, and 12 with no entry in
      // the map at all. Friend 2000 is live, so the first row is one of the live ones.
      if (i % 3 == 0) model->friends_state.presence_by_id[id] = presence::Live{"ABC-234"};
      if (i % 3 == 1) model->friends_state.presence_by_id[id] = presence::Offline{};
    }
    auto& lists = model->friends_state.friend_lists;
    lists.incoming.clear();
    lists.outgoing.clear();
    for (std::size_t i = 0; i < 37; ++i) {
      // Names start again at index 30, so the first sent request carries the first hard name too.
      // Ids run from 3000 to 3029 for incoming and from 3030 to 3036 for sent.
      Contact c{std::to_string(3000 + i), name_at(i < 30 ? i : i - 30), std::nullopt, "4"};
      (i < 30 ? lists.incoming : lists.outgoing).push_back(std::move(c));
    }
  }

  // A failed write is reported with the file's path but does not stop the test, so the other
  // pictures are still written.
  void save(const QImage& image, const std::filesystem::path& file) {
    EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG")) << file;
  }
};

// A variable that is set but empty counts as unset, and the folder built into the program is used.
// Missing parent folders are created, and a folder that is already there is no error.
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
      // Emptied first so that friends of the previous round are not carried into this picture.
      model->friends_state.friends.clear();
      add_friends(count);
      model->friends_state.presence_by_id.clear();
      // The guards keep presence to friends who exist: 2002 is the third friend, so it needs a
      // count above 2. With one friend, that friend is live; with twenty, one is live and one is
      // full.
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

TEST_F(HomeScreenshotTest, WritesThirtySevenFriendsAndRequestsWithNamesThatDoNotFitInBothLanguages) {
  const std::filesystem::path dir = screenshot_folder();
  for (Language language : {Language::English, Language::BrazilianPortuguese}) {
    const std::string lang = is_portuguese(language) ? "pt" : "en";
    model->language = language;
    fill_with_hard_names();
    for (HomeTab tab : {HomeTab::Friends, HomeTab::Requests}) {
      const std::string tab_name = tab == HomeTab::Friends ? "friends" : "requests";
      model->home_tab = tab;
      // The previous tab left the window at scale 2, and without this the second whole-window
      // picture would come out at 960 by 1320.
      window.resize({480, 660}, 1);
      settle();
      save(window.render(), dir / ("home-" + lang + "-37-" + tab_name + ".png"));
      // The first row, with the 32-letter name beside its buttons, at twice the size.
      window.resize({480, 660}, 2);
      settle();
      const QImage whole = window.render();
      const std::string row_id = tab == HomeTab::Friends ? "friend-row-2000" : "request-entry-3000";
      // Without the row there is nothing to cut out, and the optional must not be read, so the
      // test ends here.
      const auto row = window.bounds_of(row_id);
      ASSERT_TRUE(row) << row_id;
      // Bounds are in window units while the picture has two pixels for each, so they are doubled,
      // then 8 pixels are added on every side. A row at 16, 100 of 448 by 56 is cut at 24, 192
      // with a size of 912 by 128.
      const QRect crop(static_cast<int>(row->x * 2) - 8, static_cast<int>(row->y * 2) - 8, static_cast<int>(row->width * 2) + 16,
                       static_cast<int>(row->height * 2) + 16);
      save(whole.copy(crop), dir / ("home-" + lang + "-long-name-" + tab_name + "-row.png"));
    }
    // Four rows down: the right-to-left names past the first screen.
    model->home_tab = HomeTab::Friends;
    window.resize({480, 660}, 1);
    settle();
    // The distance between the tops of two neighbouring rows includes the gap between them. At a
    // distance of 64 the offset is -256; negative moves the list up.
    model->friend_scroll.set_offset({0, -4 * (window.bounds_of("friend-row-2001")->y - window.bounds_of("friend-row-2000")->y)});
    settle();
    save(window.render(), dir / ("home-" + lang + "-37-friends-below.png"));
    // The scroll offset lives in the model, which the next language reuses; left as it is, its
    // first pictures would start four rows down.
    model->friend_scroll.set_offset({0, 0});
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
  // Both rectangles are copied before the press, so the pointer's path does not depend on where
  // rows go during the drag.
  const ui::Rect handle = *window.bounds_of("friend-drag-2003");
  const ui::Rect target = *window.bounds_of("friend-row-2000");
  window.pointer_moved(handle.center());
  window.mouse_pressed(handle.center(), ui::MouseButton::Left);
  window.pointer_moved({handle.center().x + 4, handle.center().y - 30});
  window.pointer_moved({target.x + 60, target.center().y});
  // If no drag had started, the picture would show an ordinary list under the drag's name.
  ASSERT_TRUE(window.dragging());
  settle();
  EXPECT_TRUE(window.render().save(QString::fromStdString((dir / "home-en-drag.png").string()), "PNG"));
  // Released only after the picture, because the drag lasts while the button is held.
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
    // The pointer goes to the corner so that no row is drawn with the wash it gets under the
    // pointer.
    window.pointer_moved({1, 1});
    settle();
    EXPECT_TRUE(window.render().save(QString::fromStdString((dir / ("home-" + lang + "-menu-lowest-row.png")).string()), "PNG"));

    model->friend_menu.reset();
    // Text that is no friend code makes the Add friend button open the help card.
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
