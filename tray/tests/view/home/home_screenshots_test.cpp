// Home with 0, 1 and 20 friends in both languages, written as PNG files for review under the
// folder named by TANDOR_SCREENSHOT_DIR.

#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tray/tests/view/home/home_fixture.hpp"

namespace tandor::tray {
namespace {

// Draws Home once for each pair of language and friend count and saves six PNG files, refilling
// the model and settling before each render so that no friends or presence remain from the
// previous picture.
class HomeScreenshotTest : public HomeFixture {};

TEST_F(HomeScreenshotTest, WritesHomeWithZeroOneAndTwentyFriendsInBothLanguages) {
  const char* dir = std::getenv("TANDOR_SCREENSHOT_DIR");
  // An unset variable ends the test here, before the null pointer could reach the path below.
  ASSERT_TRUE(dir);
  std::filesystem::create_directories(dir);
  for (Language language : {Language::English, Language::BrazilianPortuguese}) {
    for (std::size_t count : {0u, 1u, 20u}) {
      model->language = language;
      model->friends_state.friends.clear();
      add_friends(count);
      model->friends_state.presence_by_id.clear();
      if (count > 0) model->friends_state.presence_by_id["2000"] = presence::Live{"ABC-234"};
      // The third friend exists only in the list of twenty, so the smaller lists get no presence
      // for someone absent.
      if (count > 2) model->friends_state.presence_by_id["2002"] = presence::Full{};
      settle();
      const QImage image = window.render();
      EXPECT_EQ(image.width(), 480);
      EXPECT_EQ(image.height(), 660);
      const std::string name = std::string("home-") + (is_portuguese(language) ? "pt" : "en") + "-" +
                               std::to_string(count) + ".png";
      // A failed write is reported by name and the loop goes on.
      EXPECT_TRUE(image.save(QString::fromStdString((std::filesystem::path(dir) / name).string()), "PNG")) << name;
    }
  }
}

}  // namespace
}  // namespace tandor::tray
