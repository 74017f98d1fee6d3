#pragma once
// The main window offscreen over a fake model and a driven clock, with its controls driven by id.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/host.hpp"
#include "platform/ui/window.hpp"
#include "tray/src/view/root.hpp"
#include "tray/tests/view/frame_nodes.hpp"

namespace tandor::tray::testing {

class ViewFixture : public ::testing::Test {
 protected:
  ViewFixture() {
    // Preferences are saved by the choices: keep them in a folder of this test.
    config = std::filesystem::temp_directory_path() / ("tandor-view-" + std::to_string(::getpid()));
    std::filesystem::create_directories(config);
    ::setenv("APPDATA", config.c_str(), 1);
    window.resize({480, 660}, 1);
    window.set_active(true);
    model->hooks.play_click = [this](std::uint8_t c) { clicks.push_back(c); };
    model->hooks.play_cue = [this](SoundCue c) { cues.push_back(c); };
    model->hooks.set_clipboard_text = [this](const std::string& t) { clipboard = t; };
    model->screen = Screen::Home;
  }
  ~ViewFixture() override {
    // Hover washes are remembered per thread by element id: leave no control hovered for the next test.
    window.pointer_left();
    std::filesystem::remove_all(config);
  }

  void render() { (void)window.render(); }

  void press_at(ui::Point p) {
    window.pointer_moved(p);
    window.mouse_pressed(p, ui::MouseButton::Left);
    window.mouse_released(p, ui::MouseButton::Left);
  }

  void click(const std::string& id) {
    render();
    auto r = window.bounds_of(id);
    ASSERT_TRUE(r) << id;
    press_at(r->center());
  }

  bool shown(const std::string& id) {
    render();
    return window.bounds_of(id).has_value();
  }

  const ui::FrameNode* node(const std::string& id) {
    const ui::Frame& frame = window.last_frame();
    const std::size_t i = frame.find(id);
    return i == ui::kNoNode ? nullptr : &frame.nodes[i];
  }

  // Every text drawn inside the element with this id (the whole window by default), in order.
  std::vector<std::string> texts(const std::string& id = "tandor-app") {
    render();
    return frame_texts_under(window.last_frame(), id);
  }

  // The nodes of the last frame inside the element with this id, itself included, in order.
  std::vector<const ui::FrameNode*> nodes_under(const std::string& id) { return frame_nodes_under(window.last_frame(), id); }

  bool has_text(const std::string& text, const std::string& id = "tandor-app") {
    for (const std::string& t : texts(id))
      if (t == text) return true;
    return false;
  }

  std::filesystem::path config;
  ManualClock clock;
  ui::OffscreenHost host;
  std::shared_ptr<Tandor> model = std::make_shared<Tandor>(clock);
  ui::Window window{host, clock, [this](ui::Window& w) { return render_app_root(model, w); }};
  std::vector<std::uint8_t> clicks;
  std::vector<SoundCue> cues;
  std::string clipboard;
};

}  // namespace tandor::tray::testing
