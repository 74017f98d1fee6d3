// The option selector's highlight: where it rests, how it slides and when it does not.

#include <chrono>

#include "tray/src/ui/buttons.hpp"
#include "tray/src/ui/option_selector.hpp"
#include "tray/tests/ui/kit_test.hpp"

namespace tandor::tray::test {
namespace {

using namespace std::chrono_literals;

class SelectorTest : public KitTest {
 protected:
  SelectorTest() { window.resize({420, 60}, 1); }
  void show(std::size_t count, std::size_t selected, std::optional<std::size_t> origin) {
    view = [=](ui::Window&) {
      std::vector<ui::Element> options;
      for (std::size_t i = 0; i < count; ++i) options.push_back(choice_chip("q" + std::to_string(i), "x", i == selected));
      return ui::div().size_full().p(10).child(
          ui::div().id("track").w(400).child(option_selector("quality", selected, origin, std::move(options))));
    };
  }
  // The highlight's left edge as a share of the row (the track's inside: 1 px border, 3 px padding).
  float highlight_share() {
    frame();
    const ui::Rect track = bounds("track");
    const float row_x = track.x + 4;
    const float row_w = track.width - 8;
    return (bounds("quality-highlight").x - row_x) / row_w;
  }
  float highlight_width_share() { return bounds("quality-highlight").width / (bounds("track").width - 8); }
};

TEST_F(SelectorTest, RestsOverTheSelectedShare) {
  show(4, 1, std::nullopt);
  EXPECT_FLOAT_EQ(highlight_share(), 0.25f);
  EXPECT_FLOAT_EQ(highlight_width_share(), 0.25f);
  show(0, 0, std::nullopt);
  EXPECT_FLOAT_EQ(highlight_share(), 0.0f);
  EXPECT_FLOAT_EQ(highlight_width_share(), 1.0f);
}

TEST_F(SelectorTest, SlidesOnceFromTheOriginAndANewPairStartsAgain) {
  show(4, 1, 0);
  EXPECT_FLOAT_EQ(highlight_share(), 0.0f);
  clock.advance(140ms);
  const float midway = highlight_share();
  EXPECT_GT(midway, 0.0f);
  EXPECT_LT(midway, 0.25f);
  EXPECT_TRUE(window.last_frame().animating);
  // A choice of 2 while sliding from 0 to 1: the slide quality-1-2 starts from its beginning.
  show(4, 2, 1);
  EXPECT_FLOAT_EQ(highlight_share(), 0.25f);
  clock.advance(1s);
  EXPECT_FLOAT_EQ(highlight_share(), 0.5f);
  EXPECT_EQ(selector_slide_id("quality", 0, 2), "quality-0-2");
}

TEST_F(SelectorTest, NoSlideForTheSameIndexOrWithAnimationsOff) {
  show(4, 2, 2);
  EXPECT_FLOAT_EQ(highlight_share(), 0.5f);
  platform::override_animation_setting(false);
  show(4, 3, 0);
  EXPECT_FLOAT_EQ(highlight_share(), 0.75f);
  EXPECT_FALSE(window.last_frame().animating);
}

}  // namespace
}  // namespace tandor::tray::test
