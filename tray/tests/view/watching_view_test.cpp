// The Watching screen's rows reached from the keyboard.

#include "tray/src/ui/keyboard_navigation.hpp"
#include "tray/tests/client/engine_child_fixture.hpp"
#include "tray/tests/view/view_fixture.hpp"

namespace tandor::tray::testing {
namespace {

using WatchingViewTest = ViewFixture;

// Keyboard mode is set through a free function, outside the fixture, so it is switched off first
// to start from the resting look.
TEST_F(WatchingViewTest, TabbingOntoARowsCloseShowsRedOnTheDarkFillUntilAMousePress) {
  (void)set_keyboard_navigation(false);
  model->screen = Screen::Watching;
  model->watch_sessions.push_back(WatchSession{running_child(), "AAA-111", "", 0, false, false, 1});
  model->watch_sessions.push_back(WatchSession{running_child(), "BBB-222", "", 0, false, false, 1});
  render();
  // This refers into the frame just drawn, so it is read before the next render; later checks look
  // the node up again.
  const ui::Style& rest = node("leave-watch-0")->element->style_ref();
  EXPECT_EQ(rest.text.color, ui::Color::rgb(0x66625B));
  EXPECT_EQ(rest.background, ui::Fill());

  ui::KeyEvent tab;
  tab.key = "tab";
  window.key_pressed(tab);
  render();
  EXPECT_EQ(node("leave-watch-0")->element->style_ref().text.color, ui::Color::rgb(0xEF4444));
  EXPECT_EQ(node("leave-watch-0")->element->style_ref().background, ui::Fill(ui::Color::rgb(0x232327)));
  // The look follows focus, not the mode alone: the second row stays at rest.
  EXPECT_EQ(node("leave-watch-1")->element->style_ref().text.color, ui::Color::rgb(0x66625B));

  // The rows come first, then the three buttons.
  for (const char* id : {"leave-watch-1", "join-another", "back-watching", "leave-all"}) {
    // With the first row already focused, these four presses visit the remaining stops, so the
    // fifth comes round to the start.
    window.key_pressed(tab);
    render();
    ASSERT_TRUE(node(id)->focus) << id;
    EXPECT_TRUE(window.is_focused(*node(id)->focus)) << id;
  }

  window.key_pressed(tab);  // round to the first row
  render();
  window.mouse_pressed({5, 300}, ui::MouseButton::Left);
  window.mouse_released({5, 300}, ui::MouseButton::Left);
  render();
  // The first row had focus again before the press, so the return to the resting colours comes
  // from the mouse press.
  EXPECT_EQ(node("leave-watch-0")->element->style_ref().text.color, ui::Color::rgb(0x66625B));
  EXPECT_EQ(node("leave-watch-0")->element->style_ref().background, ui::Fill());
}

}  // namespace
}  // namespace tandor::tray::testing
