// Tray commands carried out on an offscreen main window.

#include <gtest/gtest.h>

#include <vector>

#include "tray/src/main/tray_commands.hpp"
#include "tray/src/view/root.hpp"

namespace tandor::tray {
namespace {

// The model's two hooks only record: play_click appends the click's number to clicks and quit
// counts calls, so a test reads from them what a command set off. The hooks are set in the
// constructor's body, once the members they write to exist.
class TrayCommandsTest : public ::testing::Test {
 protected:
  TrayCommandsTest() {
    model->root_focus = ui::FocusHandle();
    model->hooks.play_click = [this](std::uint8_t c) { clicks.push_back(c); };
    model->hooks.quit = [this] { ++quits; };
    window.show();
  }

  ManualClock clock;
  std::shared_ptr<Tandor> model = std::make_shared<Tandor>(clock);
  // The render callback reads model through this each time it draws, so model and clock must stay
  // declared above window: members are built in order and destroyed in reverse.
  ui::NativeWindow window{clock, [this](ui::Window& w) { return render_app_root(model, w); }, ui::Size{480, 660}};
  std::vector<std::uint8_t> clicks;
  int quits = 0;
};

TEST_F(TrayCommandsTest, QueuedCommandsRunInOrderAndQuitEndsTheDrain) {
  TrayCommandChannel channel;
  model->screen = Screen::Share;
  window.hide();
  channel.send(TrayCommand::Open);
  channel.send(TrayCommand::Settings);
  channel.send(TrayCommand::Settings);
  // True means the queue ran empty without a Quit, false that a Quit was met.
  EXPECT_TRUE(drain_tray_commands(channel, *model, window));
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(model->screen, Screen::Settings);
  EXPECT_EQ(model->aura_generation, 3u);
  // Only the move to Settings clicks; Settings again does not.
  EXPECT_EQ(clicks, std::vector<std::uint8_t>{0});

  channel.send(TrayCommand::Quit);
  channel.send(TrayCommand::Open);
  EXPECT_FALSE(drain_tray_commands(channel, *model, window));
  EXPECT_EQ(quits, 1);
  // The Open above had made the window visible, so it is Quit that hides it.
  EXPECT_FALSE(window.isVisible());
  // The command behind Quit is left.
  EXPECT_EQ(channel.try_receive(), TrayCommand::Open);
}

TEST_F(TrayCommandsTest, SettingsFromAnInactiveWindowIsSilent) {
  // Same move to Settings as above, but without the click.
  window.ui().set_active(false);
  apply_tray_command(TrayCommand::Settings, *model, window);
  EXPECT_EQ(model->screen, Screen::Settings);
  EXPECT_TRUE(clicks.empty());
}

TEST(TrayMenuTexts, FollowTheLanguage) {
  EXPECT_EQ(tray_menu_texts(0).open, "Open Tandor");
  EXPECT_EQ(tray_menu_texts(1).settings, "Configurações");
  EXPECT_EQ(tray_menu_texts(1).quit, "Sair");
}

}  // namespace
}  // namespace tandor::tray
