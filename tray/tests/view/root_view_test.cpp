// The root view drawn offscreen: its title bar, and the title bar's controls driven by id.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/host.hpp"
#include "platform/ui/window.hpp"
#include "tray/src/client/notice.hpp"
#include "tray/src/ui/keyboard_navigation.hpp"
#include "tray/src/view/root.hpp"
#include "tray/tests/view/frame_nodes.hpp"

namespace tandor::tray {
namespace {

// Draws the whole root view in an offscreen 480 by 660 window and checks the title bar, the screen
// changes it causes and the keyboard path through the overlay. The model's hooks are replaced by
// recorders, so a test can read which click sounds were asked for and how often the app was told
// to quit, while the host counts hides and minimises. Tests change the model directly, render,
// then look elements up by id in the last frame. A click renders first, because bounds come from
// the latest drawn frame.
class RootViewTest : public ::testing::Test {
 protected:
  RootViewTest() {
    window.resize({480, 660}, 1);
    model->hooks.play_click = [this](std::uint8_t c) { clicks.push_back(c); };
    model->hooks.quit = [this] { ++quits; };
    model->screen = Screen::Home;
  }
  // Hover washes are remembered per thread by element id: leave no control hovered for the next test.
  ~RootViewTest() override { window.pointer_left(); }

  // Presses at the centre of the element as just drawn. The assertion only leaves this helper, so
  // a missing id fails the test but the caller carries on.
  void click(const std::string& id) {
    (void)window.render();
    auto r = window.bounds_of(id);
    ASSERT_TRUE(r) << id;
    window.pointer_moved(r->center());
    window.mouse_pressed(r->center(), ui::MouseButton::Left);
    window.mouse_released(r->center(), ui::MouseButton::Left);
  }

  // The texts drawn inside the element with this id, in order.
  std::vector<std::string> texts_in(const std::string& id) {
    (void)window.render();
    return testing::frame_texts_under(window.last_frame(), id);
  }

  ManualClock clock;
  ui::OffscreenHost host;
  // Declared after the clock and before the window, since it is built from the one and the other's
  // render callback uses it.
  std::shared_ptr<Tandor> model = std::make_shared<Tandor>(clock);
  ui::Window window{host, clock, [this](ui::Window& w) { return render_app_root(model, w); }};
  std::vector<std::uint8_t> clicks;
  int quits = 0;
};

TEST_F(RootViewTest, TitleBarHoldsBrandDragStripAndTheThreeButtonsAtTheRight) {
  (void)window.render();
  auto bar = window.bounds_of("titlebar");
  ASSERT_TRUE(bar);
  EXPECT_FLOAT_EQ(bar->height, 44);
  for (const char* id : {"tandor-app", "titlebar-brand", "titlebar-drag", "settings", "minimise", "close"})
    EXPECT_TRUE(window.bounds_of(id)) << id;
  auto close = window.bounds_of("close");
  // The close button stops 4 px short of the 480 px window edge.
  EXPECT_FLOAT_EQ(close->right(), 480 - 4);
  auto drag = window.bounds_of("titlebar-drag");
  auto settings = window.bounds_of("settings");
  // The drag strip fills the bar up to the first button, with no gap and no overlap.
  EXPECT_FLOAT_EQ(drag->right(), settings->x);

  const ui::Frame& frame = window.last_frame();
  for (const char* id : {"titlebar-brand", "titlebar-drag"}) {
    // Extras can be null, so the pointer is tested before the drag flag is read.
    const auto* extras = frame.nodes[frame.find(id)].extras();
    EXPECT_TRUE(extras && extras->drag_area) << id;
  }
}

TEST_F(RootViewTest, ScreenLabelFollowsScreenAndLanguage) {
  struct Case {
    Screen screen;
    Language language;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases{
      {Screen::Home, Language::English, {"T A N D O R"}},
      {Screen::SignIn, Language::English, {"T A N D O R"}},
      {Screen::Share, Language::English, {"T A N D O R", "/ SHARE"}},
      {Screen::Share, Language::BrazilianPortuguese, {"T A N D O R", "/ FONTE"}},
      {Screen::Watching, Language::English, {"T A N D O R", "/ WATCHING"}},
      {Screen::Settings, Language::BrazilianPortuguese, {"T A N D O R", "/ AJUSTES"}},
      {static_cast<Screen>(9), Language::English, {"T A N D O R"}},
  };
  // The same window is reused, so each case also shows that the label of the case before it is
  // gone. A screen value outside the enum, 9, gets the brand alone.
  for (const Case& c : cases) {
    model->screen = c.screen;
    model->language = c.language;
    EXPECT_EQ(texts_in("titlebar-brand"), c.texts) << static_cast<int>(c.screen);
  }
}

TEST_F(RootViewTest, CloseWithoutTrayQuitsAndWithTrayHides) {
  click("close");
  // With no tray set, closing ends the app and does not hide the window.
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(host.hidden, 0);

  model->tray_available = true;
  click("close");
  // Still 1 from the first close: the second one hid the window instead.
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(host.hidden, 1);
}

TEST_F(RootViewTest, CloseLeavesTheSharePickerForHomeWithTheBackClick) {
  model->screen = Screen::Share;
  // The tray is available, yet closing on this screen goes Home: leaving the picker comes before
  // hiding.
  model->tray_available = true;
  click("close");
  EXPECT_EQ(model->screen, Screen::Home);
  EXPECT_EQ(clicks, std::vector<std::uint8_t>{1});
}

TEST_F(RootViewTest, SettingsOpensAndClosesWithNavigationClicksOnlyWhileActive) {
  click("settings");
  EXPECT_EQ(model->screen, Screen::Settings);
  click("settings");
  EXPECT_EQ(model->screen, Screen::Home);
  // Opening asks for click 0 and going back for click 1.
  EXPECT_EQ(clicks, (std::vector<std::uint8_t>{0, 1}));

  window.set_active(false);
  click("settings");
  EXPECT_EQ(model->screen, Screen::Settings);
  // The inactive window still changes screen but asks for no sound, so the count stays at the two
  // earlier clicks.
  EXPECT_EQ(clicks.size(), 2u);
}

TEST_F(RootViewTest, MinimiseLeavesTheModelAlone) {
  click("minimise");
  EXPECT_EQ(host.minimised, 1);
  EXPECT_EQ(model->screen, Screen::Home);
  EXPECT_TRUE(clicks.empty());
}

TEST_F(RootViewTest, FirstFrameFocusesTheRootAndRecordsTheMove) {
  (void)window.render();
  // The first render creates the root's focus handle, so it can only be read after one.
  ASSERT_TRUE(model->root_focus);
  EXPECT_TRUE(window.is_focused(*model->root_focus));
  model->screen = Screen::Settings;
  (void)window.render();
  EXPECT_EQ(model->rendered_screen, Screen::Settings);
  // Home to Settings counts as forward and the return as back. The direction is worked out during
  // render, from the screen drawn before.
  EXPECT_FALSE(model->screen_went_back);
  model->screen = Screen::Home;
  (void)window.render();
  EXPECT_TRUE(model->screen_went_back);
}

TEST_F(RootViewTest, TheOverlaysControlsAreReachedFromTheKeyboardAndShowTheirFocusLooks) {
  (void)set_keyboard_navigation(false);
  // An offered update and an error notice together put three controls in the overlay: apply,
  // collapse and dismiss.
  model->update.state = UpdateOffered{UpdateOffer{SemanticVersion{1, 6, 0, {}, {}}, "https://127.0.0.1:1/i", "AB", ""}};
  show_notice(*model, NoticeKind::Error, "Could not start the stream");
  (void)window.render();
  // Returns a copy of the style, so the result does not depend on the frame staying alive.
  const auto style_of = [this](const char* id) {
    const ui::Frame& frame = window.last_frame();
    return frame.nodes[frame.find(id)].element->style_ref();
  };
  ui::KeyEvent back;
  back.key = "tab";
  back.modifiers.shift = true;
  // Backwards from the start: the title bar above the screen, its close button first in its wash
  // colour; then the overlay's controls, the last in the window's tab order.
  window.key_pressed(back);
  (void)window.render();
  EXPECT_EQ(style_of("close").text.color, ui::Color::rgb(0xFF5A1F));
  EXPECT_EQ(style_of("close").background, ui::Fill(ui::Color::rgb(0x9A2E2E)));
  // Three steps back from close pass minimise and settings and arrive at the notice's dismiss
  // button.
  for (int i = 0; i < 3; ++i) {
    window.key_pressed(back);
    (void)window.render();
  }
  EXPECT_EQ(style_of("dismiss-error").text.color, ui::Color::rgb(0xFF5A1F));
  window.key_pressed(back);
  (void)window.render();
  EXPECT_EQ(style_of("toggle-update").text.color, ui::Color::rgb(0xFF5A1F));
  // The focus colour has to leave the control that was left, not just appear on the new one.
  EXPECT_EQ(style_of("dismiss-error").text.color, ui::Color::rgb(0x99948A));
  // The fill before focus reaches the button, so that the lighter fill checked after the next step
  // is known to come from focus.
  EXPECT_EQ(style_of("apply-update").background, ui::Fill(ui::Color::rgb(0xFF5A1F)));
  window.key_pressed(back);
  (void)window.render();
  EXPECT_EQ(style_of("apply-update").background, ui::Fill(ui::Color::rgb(0xFF6F38)));
}

}  // namespace
}  // namespace tandor::tray
