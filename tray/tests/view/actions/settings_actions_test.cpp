// The Settings choices pressed through the window: what each changes, records for its slide,
// saves, and which click answers it.

#include <fmt/format.h>
#include <fstream>
#include <sstream>

#include "tray/src/session/session_paths.hpp"
#include "tray/src/sound/interface_sounds.hpp"
#include "tray/tests/view/actions/actions_fixture.hpp"

namespace tandor::tray::testing {
namespace {

class SettingsActionsTest : public ActionsFixture {
 protected:
  SettingsActionsTest() {
    model->screen = Screen::Settings;
    window.resize({480, 2400}, 1);
    // As the program's own player: nothing plays while interface sounds are off.
    model->hooks.play_click = [this](std::uint8_t c) {
      if (interface_sounds_enabled()) clicks.push_back(c);
    };
    set_interface_sounds_enabled(true);
  }
  ~SettingsActionsTest() override { set_interface_sounds_enabled(true); }

  std::string saved() {
    auto path = preferences_path();
    if (!path) return {};
    std::ifstream in(*path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(SettingsActionsTest, FrameRateAndAudioHapticsChangeSlideSaveAndClick) {
  struct Step {
    const char* id;
    std::uint32_t fps;
    bool sounds;
    std::string slide;  // empty: the record is left as it was
    std::size_t from;
    std::vector<std::uint8_t> clicks;
  };
  const std::vector<Step> steps{
      {"settings-fps-120", 120, true, "frame-rate", 0, {4}},
      {"settings-fps-120", 120, true, "", 0, {}},  // the current rate: nothing at all
      {"settings-fps-60", 60, true, "frame-rate", 1, {4}},
      {"interface-sounds", 60, false, "interface-sounds", 1, {}},  // off: the click is silent
      {"interface-sounds", 60, true, "interface-sounds", 0, {4}},
  };
  for (const Step& s : steps) {
    model->selector_slide = {};
    clicks.clear();
    std::filesystem::remove_all(config / "tandor");
    click(s.id);
    EXPECT_EQ(model->fps, s.fps) << s.id;
    EXPECT_EQ(model->audio_haptics, s.sounds) << s.id;
    EXPECT_EQ(interface_sounds_enabled(), s.sounds) << s.id;
    EXPECT_EQ(model->selector_slide.id, s.slide) << s.id;
    if (!s.slide.empty()) {
      EXPECT_EQ(model->selector_slide.from_index, s.from) << s.id;
      const std::string file = saved();
      EXPECT_NE(file.find(fmt::format("\"fps\": {}", s.fps)), std::string::npos) << s.id << ": " << file;
      EXPECT_NE(file.find(fmt::format("\"audio_haptics\": {}", s.sounds)), std::string::npos) << s.id << ": " << file;
    } else {
      EXPECT_TRUE(saved().empty()) << s.id << ": nothing is saved";
    }
    EXPECT_EQ(clicks, s.clicks) << s.id;
  }
}

TEST_F(SettingsActionsTest, SignInOpensTheLandingAndSignOutStaysOnSettings) {
  click("si");
  EXPECT_EQ(model->screen, Screen::SignIn);
  EXPECT_FALSE(model->login_session) << "the sign-in itself starts from the landing";
  EXPECT_EQ(clicks, std::vector<std::uint8_t>{0});

  model->screen = Screen::Settings;
  model->session = Session{"token", "1000", "Me", std::nullopt};
  clicks.clear();
  click("so");
  EXPECT_FALSE(model->session);
  EXPECT_EQ(model->screen, Screen::Settings);
  EXPECT_TRUE(clicks.empty());
}

TEST_F(SettingsActionsTest, SignedOutFromTheRequestsTabHomeShowsTheFriends) {
  model->session = Session{"token", "1000", "Me", std::nullopt};
  model->friends_state.friends_loaded = true;
  model->home_tab = HomeTab::Requests;
  model->screen = Screen::Settings;
  click("so");
  ASSERT_FALSE(model->session);
  click("back-settings");
  ASSERT_EQ(model->screen, Screen::Home);
  EXPECT_TRUE(has_text("No friends yet"));
  EXPECT_FALSE(has_text("No requests right now"));
  // However the tab came to be Requests, there is no Requests tab while signed out.
  model->home_tab = HomeTab::Requests;
  EXPECT_TRUE(has_text("No friends yet"));
}

}  // namespace
}  // namespace tandor::tray::testing
