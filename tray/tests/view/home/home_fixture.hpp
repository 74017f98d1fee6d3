#pragma once
// A Home screen drawn offscreen from a model the test fills: signed in, friend lists synced,
// clicks, cues and the clipboard recorded, preferences written into a private folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/host.hpp"
#include "platform/ui/window.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/src/view/home/home_view.hpp"
#include "tray/tests/view/frame_nodes.hpp"

namespace tandor::tray {

// Display names a row must hold on one line: the longest there are, one unbroken word, markup
// characters to be shown as typed, a combining accent, and Greek and right-to-left scripts.
inline const std::vector<std::string>& hard_names() {
  static const std::vector<std::string> names{
      "Maximiliana Bartholomew-Oyelaran", std::string(32, 'W'), "<b>bold</b> & <i>it</i>",
      "Святосла\u0301в Владимирович Рахманов", "Κωνσταντίνος Παπαδημητρόπουλος", "אליעזר רוזנבלום־שטיינברג־הלוי",
      "عبد الرحمن بن محمد الهاشمي"};
  return names;
}

class HomeFixture : public ::testing::Test {
 protected:
  HomeFixture() {
    env.set("APPDATA", folder.path().c_str());
    window.resize({480, 660}, 1);
    window.set_active(true);
    prepare_model();
  }

  // A fresh model as the fixture starts with, for tests that run one case after another.
  void fresh_model() {
    model = std::make_shared<Tandor>(clock);
    clicks.clear();
    cues.clear();
    clipboard.clear();
    prepare_model();
  }

  void prepare_model() {
    model->hooks.play_click = [this](std::uint8_t c) { clicks.push_back(c); };
    model->hooks.play_cue = [this](SoundCue c) { cues.push_back(c); };
    model->hooks.set_clipboard_text = [this](const std::string& t) { clipboard.push_back(t); };
    model->screen = Screen::Home;
    model->root_focus = ui::FocusHandle();
    model->session = Session{"token", "1000", "Me", std::nullopt};
    model->friends_state.friends_loaded = true;
  }

  void add_friends(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::string id = std::to_string(2000 + model->friends_state.friends.size());
      model->friends_state.friends.push_back(Friend{id, "Friend " + id, std::nullopt});
    }
  }
  std::vector<std::string> friend_ids() const {
    std::vector<std::string> ids;
    for (const Friend& f : model->friends_state.friends) ids.push_back(f.id);
    return ids;
  }

  // The id of the last friend the list shows whole.
  std::string lowest_full_row() {
    const ui::Rect list = *window.bounds_of("friend-list");
    std::string lowest;
    for (const Friend& f : model->friends_state.friends) {
      if (auto row = window.bounds_of("friend-entry-" + f.id); row && row->bottom() <= list.bottom()) lowest = f.id;
    }
    return lowest;
  }

  // Lays the frame out after the entrance animations have ended.
  void settle() {
    (void)window.render();
    clock.advance(std::chrono::seconds(1));
    (void)window.render();
  }

  bool has(const std::string& id) {
    (void)window.render();
    return window.last_frame().find(id) != ui::kNoNode;
  }

  void click(const std::string& id, ui::MouseButton button = ui::MouseButton::Left) {
    settle();
    auto r = window.bounds_of(id);
    ASSERT_TRUE(r) << id;
    window.pointer_moved(r->center());
    window.mouse_pressed(r->center(), button);
    window.mouse_released(r->center(), button);
  }

  // Clicks the element where the frame drew it after `change` altered the model: a click on a
  // frame a moment old, whose listeners hold what they captured when it was drawn.
  template <class Change>
  void click_stale(const std::string& id, Change change) {
    settle();
    auto r = window.bounds_of(id);
    ASSERT_TRUE(r) << id;
    change();
    window.pointer_moved(r->center());
    window.mouse_pressed(r->center(), ui::MouseButton::Left);
    window.mouse_released(r->center(), ui::MouseButton::Left);
  }

  // Presses on the element and moves past the drag threshold: a drag from it is under way.
  void begin_drag(const std::string& id) {
    auto r = window.bounds_of(id);
    ASSERT_TRUE(r) << id;
    window.pointer_moved(r->center());
    window.mouse_pressed(r->center(), ui::MouseButton::Left);
    window.pointer_moved({r->center().x, r->center().y + 20});
    ASSERT_TRUE(window.dragging()) << id;
  }

  // The texts drawn inside the element with this id, in order.
  std::vector<std::string> texts_in(const std::string& id) {
    (void)window.render();
    return testing::frame_texts_under(window.last_frame(), id);
  }

  tandor::testing::TempFolder folder;
  tandor::testing::ScopedEnv env;
  ManualClock clock;
  ui::OffscreenHost host;
  std::shared_ptr<Tandor> model = std::make_shared<Tandor>(clock);
  // The root view's surface and text defaults around the Home body.
  ui::Element home_body(ui::Window& w) {
    return ui::div().id("body").relative().size_full().flex_col().p(16).bg(ui::Color::rgb(0x0D0D10))
        .font_family("Segoe UI").text_size(14).child(render_home_view(model, w));
  }
  ui::Window window{host, clock, [this](ui::Window& w) { return home_body(w); }};
  std::vector<std::uint8_t> clicks;
  std::vector<SoundCue> cues;
  std::vector<std::string> clipboard;
};

}  // namespace tandor::tray
