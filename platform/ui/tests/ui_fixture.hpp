/*
 * Renders whatever view a test assigns and sends pointer and key events to it by calling the
 * window directly.
 */
#pragma once
// A window on the offscreen host with a manual clock, and input driven by element id.

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/clock.hpp"
#include "platform/ui/window.hpp"

namespace tandor::ui::test {

class UiFixture : public ::testing::Test {
 protected:
  UiFixture() { window.resize({200, 100}, 1); }

  QImage frame() { return window.render(); }
  // An unknown id fails the test but still gives the origin, so input that follows lands at (0,
  // 0).
  Point center(const std::string& id) {
    auto r = window.bounds_of(id);
    EXPECT_TRUE(r) << "no element " << id;
    return r ? r->center() : Point{};
  }
  void press(const std::string& id, MouseButton b = MouseButton::Left) { window.mouse_pressed(center(id), b); }
  void click(const std::string& id) {
    Point p = center(id);
    window.pointer_moved(p);
    window.mouse_pressed(p, MouseButton::Left);
    window.mouse_released(p, MouseButton::Left);
  }
  void key(std::string name) {
    KeyEvent e;
    e.key = std::move(name);
    window.key_pressed(e);
  }

  ManualClock clock;
  OffscreenHost host;
  std::function<Element(Window&)> view = [](Window&) { return div(); };
  // Declared last, since it is built from `host` and `clock`; the callback reads `view` at each
  // rebuild, so a test can assign a new one.
  Window window{host, clock, [this](Window& w) { return view(w); }};
};

// Alpha is masked off, so the result compares with a plain 0xRRGGBB value.
inline std::uint32_t rgb_at(const QImage& image, float x, float y) {
  return image.pixelColor(static_cast<int>(x), static_cast<int>(y)).rgb() & 0xffffff;
}

}  // namespace tandor::ui::test
