// The decorative painters: the dot frame's grid, sweep and dot sizes; the scroll shades; the
// stroke icons and the person figure, rendered offscreen.

#include <QImage>

#include "tray/src/ui/components.hpp"
#include "tray/src/ui/dot_grid.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/person_figure.hpp"
#include "tray/src/ui/scroll_fade.hpp"
#include "tray/src/ui/stroke_icons.hpp"
#include "tray/tests/ui/kit_test.hpp"

namespace tandor::tray::test {
namespace {

constexpr std::uint32_t kGround = 0x000000;
constexpr std::uint32_t kDots = 0xFFFFFF;

// Pixels of `image` inside `r` that are not the ground.
int ink(const QImage& image, ui::Rect r) {
  int count = 0;
  for (int y = static_cast<int>(r.y); y < static_cast<int>(r.bottom()); ++y) {
    for (int x = static_cast<int>(r.x); x < static_cast<int>(r.right()); ++x) count += rgb_at(image, x, y) != kGround;
  }
  return count;
}

using PaintersTest = KitTest;

TEST(DotGrid, GridSizesAndTheSkippedMiddleOfLongEdges) {
  EXPECT_FALSE(dot_grid_for({0, 0, 100, 11}, kSweepSettledNs));
  const auto small = dot_grid_for({0, 0, 12, 12}, kSweepSettledNs);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->columns, 6);
  EXPECT_EQ(small->rows, 6);
  const auto wide = dot_grid_for({0, 0, 900, 60}, kSweepSettledNs);
  EXPECT_EQ(wide->columns, 224);
  EXPECT_EQ(wide->rows, 20);
  // Settled: only the corner glow, nothing where dx + dy ≥ 34.
  EXPECT_EQ(dither_cell_level(*wide, 0, 0), 0.0f);  // the rounded-off corner itself
  EXPECT_GT(dither_cell_level(*wide, 1, 0), 0.2f);
  EXPECT_EQ(dither_cell_level(*wide, 112, 0), 0.0f);
  // The sweep lights the middle of the left edge at its start.
  const auto sweeping = dot_grid_for({0, 0, 900, 60}, 0);
  EXPECT_GT(dither_cell_level(*sweeping, 0, 10), 0.2f);
  EXPECT_LT(dither_cell_level(*wide, 0, 10), 0.01f);
  // Deep cells are skipped whatever the sweep does.
  EXPECT_EQ(dither_cell_level(*sweeping, 5, 10), 0.0f);
}

TEST_F(PaintersTest, DotFrameDrawsCrispDotsAtTheCornersAndNothingWhenTooSmall) {
  window.resize({300, 120}, 1);
  view = [](ui::Window&) {
    return ui::div().size_full().bg(palette::color(kGround)).flex_col().gap(10).p(10)
        .child(ui::div().id("tiny").w(200).h(11).relative().child(dot_grid_overlay(kDots, kSweepSettledNs)))
        .child(ui::div().id("frame").w(200).h(60).relative().child(dot_grid_overlay(kDots, kSweepSettledNs)));
  };
  QImage img = frame();
  EXPECT_EQ(ink(img, bounds("tiny")), 0);
  const ui::Rect f = bounds("frame");
  EXPECT_GT(ink(img, {f.x, f.y, 12, 12}), 0);
  EXPECT_GT(ink(img, {f.right() - 12, f.bottom() - 12, 12, 12}), 0);
  EXPECT_EQ(ink(img, {f.x + 80, f.y, 40, 12}), 0);
  EXPECT_EQ(ink(img, {f.x + 20, f.y + 20, 160, 20}), 0);
  // At scale 2 each dot covers whole device pixels: 2 or 4 on a side, so no half-lit pixel rows.
  window.resize({300, 120}, 2);
  QImage sharp = frame();
  int partial = 0;
  for (int y = 20; y < 44; ++y) {
    for (int x = 20; x < 44; ++x) {
      const int r = qRed(sharp.pixel(x, y));
      partial += r != 0 && r < 120;
    }
  }
  EXPECT_EQ(partial, 0);
}

TEST(ScrollFade, StrengthsStartPastHalfAPixelAndCap) {
  EXPECT_FALSE(scroll_fade_strength(0.5f));
  EXPECT_FLOAT_EQ(*scroll_fade_strength(12), 0.5f);
  EXPECT_FLOAT_EQ(*scroll_fade_strength(100), 1.0f);
  EXPECT_FALSE(scroll_cue_strength(0.5f));
  EXPECT_FLOAT_EQ(*scroll_cue_strength(0.6f), 0.35f + 0.65f * (0.1f / 24));
  EXPECT_FLOAT_EQ(*scroll_cue_strength(1000), 1.0f);
}

TEST_F(PaintersTest, ScrollShadeDarkensOnlyTheEdgesContentLiesBeyond) {
  window.resize({200, 200}, 1);
  ui::ScrollHandle scroll;
  view = [&](ui::Window&) {
    ui::Element list = ui::div().id("list").flex_col().h(150).overflow_y_scroll().track_scroll(scroll);
    for (int i = 0; i < 20; ++i) list.child(ui::div().h(30).no_shrink().bg(palette::color(0xFFFFFF)));
    return ui::div().size_full().bg(palette::color(kGround)).p(10).child(
        ui::div().relative().w(180).child(std::move(list)).child(scroll_shade_overlay(scroll)));
  };
  frame();
  QImage top = frame();
  const ui::Rect list = bounds("list");
  auto red_at = [&](const QImage& img, float y) { return qRed(img.pixel(static_cast<int>(list.x + 90), static_cast<int>(y))); };
  EXPECT_EQ(red_at(top, list.y + 2), 255);  // nothing above: no top shade
  EXPECT_LT(red_at(top, list.bottom() - 2), 40);
  scroll.set_offset({0, -scroll.max_offset().height});
  QImage end = frame();
  EXPECT_LT(red_at(end, list.y + 2), 40);
  EXPECT_EQ(red_at(end, list.bottom() - 2), 255);
}

TEST_F(PaintersTest, StrokeIconsAndPeopleDrawInTheirColour) {
  window.resize({100, 60}, 1);
  view = [](ui::Window&) {
    return ui::div().size_full().bg(palette::color(kGround)).flex_row().gap(10).p(10)
        .child(ui::div().id("enter").child(stroke_icon(ICON_ENTER, 0xFF0000)))
        .child(ui::div().id("people").relative().size(22).child(person_outline_figure(22, 0x00FF00, 0, 1)));
  };
  QImage img = frame();
  const ui::Rect enter = bounds("enter");
  EXPECT_EQ(enter.width, 18);
  // The arrow's shaft runs along y = 12 of the 24-unit grid: 9 px down, from 2.25 px to 11.25 px.
  EXPECT_GT(qRed(img.pixel(static_cast<int>(enter.x + 6), static_cast<int>(enter.y + 9))), 100);
  EXPECT_EQ(rgb_at(img, enter.x + 6, enter.y + 2), kGround);
  EXPECT_GT(ink(img, bounds("people")), 10);
}

}  // namespace
}  // namespace tandor::tray::test
