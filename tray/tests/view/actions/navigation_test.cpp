// Every control of the main window that moves between screens, pressed through the window: where
// it leads and which click the move plays.

#include <fmt/format.h>

#include "tray/src/client/model_ops.hpp"
#include "tray/tests/client/engine_child_fixture.hpp"
#include "tray/tests/view/actions/actions_fixture.hpp"

namespace tandor::tray::testing {
namespace {

// A short local name that keeps the table rows readable.
constexpr std::uint8_t kNone = kNoClick;

// One row of the table: press control `id` on screen `from`, and expect screen `to` and one sound.
// `sharing` and `viewing` add a running session beyond the one that `from` already implies.
struct Move {
  Screen from;
  const char* id;
  Screen to;
  std::uint8_t click;  // kNone: the move plays nothing
  bool sharing = false;
  bool viewing = false;
};

class NavigationTest : public ActionsFixture {
 protected:
  NavigationTest() {
    window.resize({480, 2400}, 1);  // every control of the tallest screen in view
    // With a tray the close control hides the window, which the table's "close" row relies on.
    model->tray_available = true;
  }

  // The state each screen needs to draw its controls.
  void arrange(const Move& m) {
    // Rows share one model, so sessions left by the previous row are ended before new ones are
    // added.
    stop_streaming(*model);
    stop_watch_sessions(*model);
    model->picker.source_targets = {{0, "Entire screen", "", 1920, 1080}};
    // Set only for Share, so that the table test can see whether leaving that screen clears it.
    model->picker.picker_loading = m.from == Screen::Share;
    // The child is put in place directly, without the start_host hook, so host_starts counts only
    // shares begun through a control.
    if (m.sharing || m.from == Screen::Streaming) model->host_session.emplace(running_child());
    if (m.viewing || m.from == Screen::Watching)
      model->watch_sessions.push_back(WatchSession{running_child(), "AAA-222", "", 0, false, false, 1});
    model->screen = m.from;
    // Drops the clicks of earlier rows, so that only the coming press is recorded.
    clicks.clear();
  }
};

TEST_F(NavigationTest, EachControlLeadsToItsScreenWithTheClickOfTheMove) {
  using enum Screen;
  // The same control can lead to different places: "stop" goes to Home when nothing else runs, but
  // to Watching when a viewer is open. In these rows click 0 goes with moves deeper in and click 1
  // with moves back.
  const std::vector<Move> moves{
      {SignIn, "skip", Home, 0},
      {SignIn, "settings", Settings, 0},
      {Home, "settings", Settings, 0},
      {Settings, "settings", Home, 1},
      {Share, "settings", Settings, 0},
      {Streaming, "settings", Settings, 0},
      {Watching, "settings", Settings, 0},
      {Share, "back", Home, 1},
      {Share, "close", Home, 1},
      {Share, "display", Streaming, 0},
      {Streaming, "back-streaming", Home, 1},
      {Streaming, "stop", Home, 1},
      {Streaming, "stop", Watching, 1, false, true},
      {Settings, "back-settings", Home, 1},
      {Settings, "si", SignIn, 0},
      {Watching, "back-watching", Home, 1},
      {Watching, "leave-all", Home, 1},
      {Watching, "leave-watch-0", Home, 1},
      // While sharing, closing the viewers keeps the Watching screen and plays nothing.
      {Watching, "leave-watch-0", Watching, kNone, true},
      {Watching, "leave-all", Watching, kNone, true},
  };
  for (const Move& m : moves) {
    const std::string what = fmt::format("{} from {}", m.id, static_cast<int>(m.from));
    arrange(m);
    click(m.id);
    EXPECT_EQ(model->screen, m.to) << what;
    // Compares the whole list, so a second sound fails the row just as a missing or wrong one
    // does.
    EXPECT_EQ(clicks, m.click == kNone ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>{m.click}) << what;
    if (m.from == Share) {
      EXPECT_FALSE(model->picker.picker_loading) << what << ": the picker was left running";
    }
  }
  EXPECT_EQ(host.hidden, 1) << "close with a tray hides the window";
  // Only the "display" row starts a share through the hook; the Streaming rows get theirs from
  // arrange().
  EXPECT_EQ(host_starts, 1);
}

TEST_F(NavigationTest, SettingsDoesNotStopWhatRunsAndReturnsHomeNotToTheShare) {
  arrange({Screen::Streaming, "", Screen::Streaming, 0, true, true});
  click("settings");
  // The second press leaves Settings. It goes to Home although the share is still running and was
  // the screen it came from.
  click("settings");
  EXPECT_EQ(model->screen, Screen::Home);
  EXPECT_TRUE(model->host_session);
  EXPECT_EQ(model->watch_sessions.size(), 1u);
}

TEST_F(NavigationTest, AClosedViewerRowEndsItsChildAndKeepsThePeopleItMet) {
  ChildSessionState met;
  met.peers_seen = {{"3001", "Bea", std::nullopt}};
  model->watch_sessions.push_back(WatchSession{running_child(met), "AAA-222", "", 0, false, false, 1});
  model->watch_sessions.push_back(WatchSession{running_child(), "BBB-333", "", 0, false, false, 1});
  // Read before the press, because closing the row removes the session that owns the process.
  const pid_t pid = model->watch_sessions[0].child.process.pid();
  model->screen = Screen::Watching;
  click("leave-watch-0");
  ASSERT_EQ(model->watch_sessions.size(), 1u);
  EXPECT_EQ(model->watch_sessions[0].code, "BBB-333");
  // Signal 0 only asks whether the process exists. A child that has ended but was not waited for
  // would still be found, so failure here also proves the reaping.
  EXPECT_NE(::kill(pid, 0), 0) << "ended and reaped";
  ASSERT_EQ(model->friends_state.people_seen.size(), 1u);
  EXPECT_EQ(model->friends_state.people_seen[0].id, "3001");
  // The other viewer is still open, so the window stays here; closing the last one would lead to
  // Home.
  EXPECT_EQ(model->screen, Screen::Watching);
}

ui::KeyEvent tab(ui::Modifiers modifiers = {}) {
  ui::KeyEvent e;
  e.key = "tab";
  e.modifiers = modifiers;
  return e;
}

TEST_F(NavigationTest, TabWalksTheTabStopsAndTabWithControlAltOrTheWindowsKeyIsLeftAlone) {
  render();
  window.key_pressed(tab());
  const auto first = window.focused();
  ASSERT_TRUE(first);
  // The first Tab moves off the root, which holds the focus but is not itself a stop.
  EXPECT_NE(*first, *model->root_focus);
  // The last entry adds Shift to Control, so Shift does not turn a Control chord back into a
  // backward step.
  for (ui::Modifiers held : {ui::Modifiers{.control = true}, ui::Modifiers{.alt = true}, ui::Modifiers{.meta = true},
                             ui::Modifiers{.shift = true, .control = true}}) {
    window.key_pressed(tab(held));
    EXPECT_EQ(window.focused(), first);
  }
  window.key_pressed(tab());
  EXPECT_NE(window.focused(), first);
  // Shift alone walks backwards and returns to the first stop, undoing the step before it.
  window.key_pressed(tab({.shift = true}));
  EXPECT_EQ(window.focused(), first);
  EXPECT_TRUE(clicks.empty());
}

TEST_F(NavigationTest, TabInsideTheFriendMenuKeepsItOpen) {
  model->session = Session{"token", "1000", "Me", std::nullopt};
  model->friends_state.friends_loaded = true;
  model->friends_state.friends = {Friend{"2000", "Ann", std::nullopt}};
  render();
  open_friend_menu(model->friend_menu, model->friends_state.friends[0], 40, 200, window);
  // The menu is opened between two frames; this second one draws it, so that its controls are
  // there for Tab to reach.
  render();
  window.key_pressed(tab());
  ASSERT_TRUE(model->friend_menu);
  EXPECT_TRUE(friend_menu_has_focus(*model->friend_menu, window));
  EXPECT_NE(window.focused(), std::optional<ui::FocusHandle>(model->friend_menu->mute)) << "the focus moved on";
}

TEST_F(NavigationTest, AListenerOfAReleasedModelDoesNothing) {
  render();
  // Taken from the old model's frame, because the presses below are aimed at what that frame drew.
  const auto settings = window.bounds_of("settings");
  ASSERT_TRUE(settings);
  std::weak_ptr<Tandor> old = model;
  // The frame on screen still holds the old model's listeners; the window now draws a new one.
  model = std::make_shared<Tandor>(clock);
  // Proves that the frame's listeners do not own the model; had one kept it alive, the presses
  // would act on a model nobody shows.
  ASSERT_TRUE(old.expired());
  model->screen = Screen::Home;
  window.pointer_moved(settings->center());
  window.mouse_pressed(settings->center(), ui::MouseButton::Left);
  window.mouse_released(settings->center(), ui::MouseButton::Left);
  // A listener that reached the new model would have opened Settings and played a click.
  EXPECT_EQ(model->screen, Screen::Home);
  EXPECT_TRUE(clicks.empty());
}

}  // namespace
}  // namespace tandor::tray::testing
