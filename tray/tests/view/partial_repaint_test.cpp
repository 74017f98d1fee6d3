// Every screen as the window shows it on screen, frame after frame painted only where something
// changed, must equal the same frame painted whole: the ambient field ticking, pulses breathing,
// entries sliding in, the pointer crossing controls, a list scrolled, the window losing focus.

#include <QImage>
#include <QPainter>
#include <fmt/format.h>

#include "platform/desktop/animation_setting.hpp"
#include "tray/src/client/notice.hpp"
#include "tray/src/ui/keyboard_navigation.hpp"
#include "tray/tests/client/engine_child_fixture.hpp"
#include "tray/tests/view/view_fixture.hpp"

namespace tandor::tray::testing {
namespace {

using namespace std::chrono_literals;

class PartialRepaintTest : public ViewFixture {
 protected:
  PartialRepaintTest() {
    platform::override_animation_setting(true);
    set_keyboard_navigation(false);
    shown.fill(Qt::transparent);
  }
  ~PartialRepaintTest() override {
    platform::override_animation_setting(std::nullopt);
    set_keyboard_navigation(false);
  }

  // One display refresh: due timers run, and a frame is made if one is wanted, drawn only where
  // it changed onto what was shown before, as the window on screen draws it.
  void refresh() {
    clock.advance(16ms);
    window.run_timers();
    if (!window.frame_requested()) return;
    const QRegion changed = window.prepare_frame();
    window.present(shown, changed);
  }

  // What is on show is what painting the frame whole gives.
  void expect_whole(const std::string& what) {
    const QImage whole = window.repaint_everything().convertToFormat(shown.format());
    if (whole == shown) return;
    int differ = 0, fx = -1, fy = -1;
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) {
        if (shown.pixel(x, y) == whole.pixel(x, y)) continue;
        if (differ++ == 0) fx = x, fy = y;
      }
    }
    ADD_FAILURE() << what << ": " << differ << " pixels differ, the first at " << fx << "," << fy
                  << fmt::format(" (shown {:08x}, whole {:08x})", shown.pixel(fx, fy), whole.pixel(fx, fy));
  }

  // `frames` refreshes with the pointer moving along `path` (one point a refresh, then staying),
  // checked after each.
  void run(const std::string& what, int frames, const std::vector<ui::Point>& path = {}) {
    for (int i = 0; i < frames; ++i) {
      if (static_cast<std::size_t>(i) < path.size()) window.pointer_moved(path[static_cast<std::size_t>(i)]);
      refresh();
      expect_whole(fmt::format("{}, refresh {}", what, i));
      if (HasFailure()) return;
    }
  }

  // Points from a to b, `steps` of them.
  static std::vector<ui::Point> line(ui::Point a, ui::Point b, int steps) {
    std::vector<ui::Point> out;
    for (int i = 0; i < steps; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(steps - 1);
      out.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
    }
    return out;
  }

  void show_screen(Screen screen) {
    model->screen = screen;
    window.request_redraw();
  }

  void add_friends(int count) {
    model->session = Session{"token", "1000", "Me", std::nullopt};
    auto& f = model->friends_state;
    f.friends_loaded = true;
    for (int i = 0; i < count; ++i) {
      const std::string id = std::to_string(5000 + i);
      f.friends.push_back(Friend{id, "Friend " + std::to_string(i), std::nullopt});
      if (i % 3 == 0)
        f.presence_by_id[id] = presence::Live{"ABC-" + std::to_string(200 + i)};
      else
        f.presence_by_id[id] = presence::Offline{};
      if (i % 4 == 0) f.muted_stream_alert_friend_ids.insert(id);
    }
    f.friend_lists.incoming.push_back(Contact{"900001", "Asker", std::nullopt, "3"});
  }

  QImage shown{480, 660, QImage::Format_ARGB32_Premultiplied};
};

TEST_F(PartialRepaintTest, SignInLanding) {
  show_screen(Screen::SignIn);
  run("coming in", 40);
  run("the pointer over the buttons", 40, line({240, 300}, {240, 640}, 30));
  window.set_active(false);
  run("fading asleep", 30);
  window.set_active(true);
  run("waking", 20, line({20, 100}, {460, 600}, 20));
}

TEST_F(PartialRepaintTest, HomeWithFriendsScrolledAndHovered) {
  add_friends(30);
  show_screen(Screen::Home);
  run("coming in", 50);
  run("the pointer down the rows", 60, line({240, 200}, {250, 620}, 50));
  for (int notch = 0; notch < 4; ++notch) {
    window.wheel({240, 400}, {0, -60});
    run(fmt::format("scrolled {} notches", notch + 1), 6);
  }
  window.pointer_left();
  run("the pointer gone", 20);
}

TEST_F(PartialRepaintTest, HomeSignedOutThenSigningIn) {
  show_screen(Screen::Home);
  run("signed out", 40, line({240, 100}, {240, 600}, 40));
  add_friends(5);
  window.request_redraw();
  run("friends arriving", 40);
}

TEST_F(PartialRepaintTest, SharePickerLoadingThenListed) {
  show_screen(Screen::Share);
  model->picker.picker_loading = true;
  run("finding sources", 40);
  model->picker.picker_loading = false;
  model->picker.source_targets = {{0, "Entire screen", "", 1920, 1080},
                                  {11, "Notes", "notepad.exe", 800, 600},
                                  {12, "A very long window title that does not fit in its card", "game.exe", 800, 600}};
  window.request_redraw();
  run("cards coming in", 40, line({100, 200}, {400, 500}, 40));
}

TEST_F(PartialRepaintTest, StreamingWatchingAndSettings) {
  ChildSessionState hosting;
  hosting.share_code = "ABC-234";
  hosting.viewer_labels = {"Ana", "Bruno"};
  model->host_session.emplace(running_child(hosting));
  model->chosen_source = WindowTarget{11, "Notes", "notepad.exe", 800, 600};
  model->watch_sessions.push_back(WatchSession{running_child(), "QRS-789", "", 0, false, false, 1});
  for (Screen screen : {Screen::Streaming, Screen::Watching, Screen::Settings}) {
    show_screen(screen);
    run(fmt::format("screen {}", static_cast<int>(screen)), 45, line({60, 80}, {420, 620}, 45));
  }
  show_error_notice(*model, "Could not connect. Open Settings > Troubleshooting to check your connection.");
  window.request_redraw();
  run("a notice coming and going", 30);
  clock.advance(4s);
  window.request_redraw();
  run("the notice leaving", 40);
}

}  // namespace
}  // namespace tandor::tray::testing
