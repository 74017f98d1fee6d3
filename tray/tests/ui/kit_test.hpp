#pragma once
// The kit's window tests: the UI framework's offscreen fixture with the desktop's animation
// switch pinned and keyboard-navigation mode off at the start of each test.

#include <optional>

#include "platform/desktop/animation_setting.hpp"
#include "platform/ui/text_cache.hpp"
#include "platform/ui/tests/ui_fixture.hpp"
#include "tray/src/ui/keyboard_navigation.hpp"

namespace tandor::tray::test {

using ui::test::rgb_at;

// Colours equal within `tolerance` per channel: antialiased edges of round shapes blend a little.
inline bool near_colour(std::uint32_t a, std::uint32_t b, int tolerance = 16) {
  for (int shift : {0, 8, 16}) {
    const int ca = static_cast<int>((a >> shift) & 0xff), cb = static_cast<int>((b >> shift) & 0xff);
    if (ca - cb > tolerance || cb - ca > tolerance) return false;
  }
  return true;
}

// The UI framework sizes text it is not given a width for (single-line runs, and the widths of
// boxes that fit their content) from what Qt lays out for it; while that comes back empty those
// layouts cannot be checked, and the tests that need them say so instead of failing.
inline bool framework_measures_unbounded_text() {
  ui::TextCache cache;
  ui::ResolvedText style;
  style.mode = ui::TextMode::SingleLine;
  return cache.measure(style, "Send request", std::nullopt).width > 0;
}
#define SKIP_WITHOUT_UNBOUNDED_TEXT()                                                                  \
  if (!framework_measures_unbounded_text()) GTEST_SKIP() << "platform/ui measures unbounded text as 0 x 0"

class KitTest : public ui::test::UiFixture {
 protected:
  KitTest() {
    platform::override_animation_setting(true);
    set_keyboard_navigation(false);
  }
  ~KitTest() override {
    platform::override_animation_setting(std::nullopt);
    set_keyboard_navigation(false);
  }
  ui::Rect bounds(const std::string& id) {
    auto r = window.bounds_of(id);
    EXPECT_TRUE(r) << "no element " << id;
    return r.value_or(ui::Rect{});
  }
  // The colour in the middle of `id`'s top-left corner region, clear of any text.
  std::uint32_t colour_near_corner(const QImage& image, const std::string& id, float inset = 3) {
    const ui::Rect r = bounds(id);
    return rgb_at(image, r.x + inset, r.y + inset);
  }
};

}  // namespace tandor::tray::test
