// Tab through the screens that reach below the fold: every control that takes the focus is
// scrolled into the part of the window that shows, so its focus look can be seen.

#include <functional>

#include "tray/tests/client/engine_child_fixture.hpp"
#include "tray/tests/view/view_fixture.hpp"

namespace tandor::tray::testing {
namespace {

using namespace std::chrono_literals;

class FocusScrollTest : public ViewFixture {
 protected:
  FocusScrollTest() { model->root_focus = ui::FocusHandle(); }

  const ui::FrameNode* focused_node() {
    for (const ui::FrameNode& n : window.last_frame().nodes)
      if (n.focus && window.is_focused(*n.focus) && n.extras() && n.extras()->tab_index) return &n;
    return nullptr;
  }

  // Tabs round the whole order of the screen; each stop must show whole within the window and
  // within every element that clips it. Gives the ids visited.
  std::vector<std::string> tab_round() {
    render();
    clock.advance(1s);
    render();
    std::vector<std::string> visited;
    const ui::Rect shown{0, 0, window.size().width, window.size().height};
    for (int i = 0; i < 60; ++i) {
      ui::KeyEvent tab;
      tab.key = "tab";
      window.key_pressed(tab);
      render();
      const ui::FrameNode* n = focused_node();
      if (!n) {
        ADD_FAILURE() << "nothing focused after " << i + 1 << " Tabs";
        break;
      }
      const std::string id = n->element->element_id();
      if (!visited.empty() && id == visited.front()) break;
      visited.push_back(id);
      const ui::Rect visible = n->clip.intersected(shown);
      EXPECT_TRUE(n->rect.y >= visible.y - 0.5f && n->rect.bottom() <= visible.bottom() + 0.5f)
          << id << " at " << n->rect.y << ".." << n->rect.bottom() << " outside " << visible.y << ".." << visible.bottom();
    }
    return visited;
  }

  static bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
};

TEST_F(FocusScrollTest, TabShowsEachControlOfSettingsThePickerAndWatching) {
  struct Case {
    const char* screen;
    std::function<void(Tandor&)> set_up;
    const char* lowest;  // a control below the fold at the start
  };
  const Case cases[] = {
      {"settings", [](Tandor& m) { m.screen = Screen::Settings; }, "run-troubleshoot"},
      {"picker",
       [](Tandor& m) {
         m.picker.source_targets = {{0, "Entire screen", "", 1920, 1080}};
         for (int i = 1; i <= 12; ++i)
           m.picker.source_targets.push_back({10 + i, "Window " + std::to_string(i), "app", 800, 600});
         m.screen = Screen::Share;
       },
       "w22"},
      {"watching",
       [](Tandor& m) {
         for (int i = 0; i < 8; ++i)
           m.watch_sessions.push_back(WatchSession{running_child(), "AAA-22" + std::to_string(i), "", 0, false, false, 1});
         m.screen = Screen::Watching;
       },
       "leave-watch-7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    c.set_up(*model);
    render();
    const auto lowest = window.bounds_of(c.lowest);
    ASSERT_TRUE(lowest) << c.lowest;
    const ui::FrameNode* low = node(c.lowest);
    EXPECT_GT(lowest->bottom(), std::min(window.size().height, low->clip.bottom()))
        << c.lowest << " is not below the fold: the case shows nothing";
    const std::vector<std::string> visited = tab_round();
    EXPECT_TRUE(contains(visited, c.lowest)) << c.lowest << " was never focused";
    model->watch_sessions.clear();
    window.focus(*model->root_focus);
  }
}

}  // namespace
}  // namespace tandor::tray::testing
