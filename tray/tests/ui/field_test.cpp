// The ambient game field: its state from frame to frame, its grid and symbols, and a render in
// a window with its ticker and click ripple.

#include <QImage>
#include <QPainter>
#include <chrono>

#include "tray/src/ui/decor/field/ambient_game_field.hpp"
#include "tray/tests/ui/kit_test.hpp"

namespace tandor::tray::test {
namespace {

using namespace std::chrono_literals;

bool animations_on() { return true; }
bool animations_off() { return false; }

class FieldStateTest : public ::testing::Test {
 protected:
  FieldStep step(bool active, std::optional<ui::Point> pointer = std::nullopt, ui::Rect bounds = {0, 0, 480, 616}) {
    return advance_field(state, bounds, {clock.monotonic_now(), active, pointer, setting});
  }
  ManualClock clock;
  FieldState state;
  bool (*setting)() = animations_on;
};

TEST(FieldGrid, CellsAndCaps) {
  EXPECT_EQ(field_grid(24, 24), std::pair(2, 2));
  EXPECT_EQ(field_grid(480, 616), std::pair(48, 51));
  EXPECT_EQ(field_grid(5000, 5000), std::pair(64, 72));
  EXPECT_EQ(field_grid(1, 1), std::pair(1, 1));
}

TEST_F(FieldStateTest, TooSmallDrawsNothingAndForgetsItsTrailPressAndFrame) {
  step(true, ui::Point{10, 10});
  *state.press = std::pair(ui::Point{5, 5}, clock.monotonic_now());
  ASSERT_TRUE(state.trail);
  const FieldStep small = step(true, ui::Point{10, 10}, {0, 0, 23, 300});
  EXPECT_FALSE(small.frame);
  EXPECT_FALSE(state.trail);
  EXPECT_FALSE(*state.press);
  EXPECT_FALSE(state.last_frame);
  EXPECT_TRUE(step(true, std::nullopt, {0, 0, 24, 24}).frame);
}

TEST_F(FieldStateTest, WakesInAboutAQuarterSecondStepsAndSleepsWhenInactive) {
  EXPECT_TRUE(step(true).wants_ticker);
  EXPECT_EQ(state.activity, 0.0f);  // the first animated frame has no time step
  clock.advance(5s);
  step(true);
  EXPECT_FLOAT_EQ(state.activity, 0.1f / 0.65f);  // a long pause counts as 0.1 s
  for (int i = 0; i < 10; ++i) {
    clock.advance(100ms);
    step(true);
  }
  EXPECT_EQ(state.activity, 1.0f);
  // Inactive: it fades for 1.3 s, then asks for no more frames and forgets its frame time.
  FieldStep last;
  for (int i = 0; i < 14; ++i) {
    clock.advance(100ms);
    last = step(false);
  }
  EXPECT_EQ(state.activity, 0.0f);
  EXPECT_FALSE(last.wants_ticker);
  EXPECT_FALSE(last.listens);
  EXPECT_FALSE(state.last_frame);
}

TEST_F(FieldStateTest, TheTrailFollowsThePointerAndFreezesInAnInactiveWindow) {
  step(true, ui::Point{100, 100});
  EXPECT_EQ(state.trail->x, 100);
  clock.advance(50ms);
  const FieldStep moved = step(true, ui::Point{200, 100});
  EXPECT_GT(state.trail->x, 100);
  EXPECT_LT(state.trail->x, 200);
  EXPECT_EQ(moved.frame->glow->x, 200);
  const float frozen = state.trail->x;
  clock.advance(50ms);
  step(false);  // inactive, pointer gone, still awake: the trail stays
  EXPECT_EQ(state.trail->x, frozen);
  clock.advance(50ms);
  step(true);  // active with the pointer outside: dropped at once
  EXPECT_FALSE(state.trail);
}

TEST_F(FieldStateTest, APressRipplesFor780MsFromItsPosition) {
  const ui::Rect bounds{20, 30, 480, 616};
  step(true, std::nullopt, bounds);
  *state.press = std::pair(ui::Point{20, 30}, clock.monotonic_now());  // the very corner
  clock.advance(390ms);
  const FieldStep half = step(true, std::nullopt, bounds);
  EXPECT_EQ(half.frame->ripple_centre->x, 0);
  EXPECT_FLOAT_EQ(half.frame->ripple_progress, 0.5f);
  clock.advance(400ms);
  EXPECT_FALSE(step(true, std::nullopt, bounds).frame->ripple_centre);
  EXPECT_FALSE(*state.press);
}

TEST_F(FieldStateTest, WithAnimationsOffTheFieldIsStillAndFullOrDim) {
  setting = animations_off;
  const FieldStep active = step(true, ui::Point{10, 10});
  EXPECT_EQ(state.activity, 1.0f);
  EXPECT_FALSE(active.wants_ticker);
  EXPECT_FALSE(active.listens);
  EXPECT_FALSE(state.trail);
  EXPECT_FALSE(active.frame->glow);
  // The setting is read again only after 2 s.
  setting = animations_on;
  clock.advance(1s);
  EXPECT_FALSE(step(false).wants_ticker);
  EXPECT_EQ(state.activity, 0.0f);
  clock.advance(1s);
  EXPECT_TRUE(step(true).wants_ticker);
}

TEST(FieldCells, SymbolsSitWhereTheGridSaysAndThePadWins) {
  FieldFrame frame;
  frame.width = 480;
  frame.height = 616;
  std::tie(frame.columns, frame.rows) = field_grid(480, 616);  // 48 × 51
  // The pad at column 38, row 10; the face buttons around column 8, row 38.
  const std::pair<std::pair<int, int>, char> symbols[] = {
      {{37, 10}, '<'}, {{38, 9}, '^'}, {{38, 10}, '+'}, {{38, 11}, 'v'}, {{39, 10}, '>'},
      {{7, 38}, 'X'},  {{8, 37}, 'Y'}, {{8, 39}, 'A'},  {{9, 38}, 'B'},
  };
  for (const auto& [at, glyph] : symbols) {
    const auto cell = field_cell(frame, at.first, at.second);
    ASSERT_TRUE(cell) << glyph;
    EXPECT_EQ(cell->glyph, glyph);
    EXPECT_TRUE(cell->highlight);
  }
  const auto centre = field_cell(frame, 8, 38);
  EXPECT_TRUE(!centre || (centre->glyph != 'X' && !centre->highlight));
  // One row of three columns: the pad's "<" and the face buttons' "B" fall on one cell; the pad
  // wins. Its "^" and "v" have no row.
  FieldFrame tiny;
  tiny.width = 30;
  tiny.height = 12;
  tiny.columns = 3;
  tiny.rows = 1;
  const auto shared = field_cell(tiny, 1, 0);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->glyph, '<');
  EXPECT_EQ(field_cell(tiny, 2, 0)->glyph, '+');
  // Asleep (e = 0) no cell is bright: no rings, glow or sparks, and the alpha stays faint.
  for (int c = 0; c < frame.columns; ++c) {
    for (int r = 0; r < frame.rows; ++r) {
      const auto cell = field_cell(frame, c, r);
      if (!cell || cell->highlight) continue;
      EXPECT_TRUE(std::string_view(".:-+=").find(cell->glyph) != std::string_view::npos) << c << "," << r;
    }
  }
}

TEST(FieldCells, APointerGlowBrightensTheCellsAroundIt) {
  FieldFrame frame;
  frame.width = 480;
  frame.height = 616;
  std::tie(frame.columns, frame.rows) = field_grid(480, 616);
  frame.e = 1;
  const auto before = field_cell(frame, 24, 25);
  frame.glow = ui::Point{245, 306};
  const auto lit = field_cell(frame, 24, 25);
  ASSERT_TRUE(lit);
  EXPECT_GT(lit->alpha, before ? before->alpha : 0.0f);
  EXPECT_TRUE(lit->highlight);
}

using FieldWindowTest = KitTest;

TEST_F(FieldWindowTest, PaintsAccentGlyphsRunsItsTickerAndRipplesOnAPress) {
  window.resize({480, 616}, 1);
  window.set_active(true);
  view = [](ui::Window& w) {
    return ui::div().size_full().bg(ui::Color::rgb(0x000000)).flex_col().child(ambient_game_field(w.active()));
  };
  QImage img = frame();
  const ui::Rect field = bounds("ambient-game-field");
  EXPECT_EQ(field.height, 616);
  int lit = 0;
  for (int y = 0; y < img.height(); y += 2) {
    for (int x = 0; x < img.width(); x += 2) lit += qRed(img.pixel(x, y)) > 0;
  }
  EXPECT_GT(lit, 20);  // asleep on its first frame: the dim picture
  // The ticker redraws after 33 ms.
  ASSERT_TRUE(host.next_wake);
  const int updates = host.updates;
  clock.advance(33ms);
  window.run_timers();
  EXPECT_GT(host.updates, updates);
  // A press anywhere in it (even on its edge) starts a ripple that changes the picture.
  for (int i = 0; i < 30; ++i) {
    clock.advance(33ms);
    window.run_timers();
    frame();
  }
  const QImage awake = frame();
  window.mouse_pressed({0, 308}, ui::MouseButton::Left);
  clock.advance(100ms);
  const QImage rippled = frame();
  EXPECT_NE(awake, rippled);
}

// Under an opaque panel the field leaves out the cells the panel hides, and the window neither
// paints nor shows them; when the panel fades, the field shows there at once, with no paint of its
// own to come. With the desktop's animations off the field stands still, so a window that paints
// every frame whole, the field with the rest, gives the very same pixels.
TEST_F(FieldWindowTest, UnderAPanelThatFadesItShowsAsAWholeRenderDoes) {
  platform::override_animation_setting(false);
  bool panel = true, fading = false;
  auto make_view = [&](ui::Window& w) {
    ui::Element root = ui::div().size_full().relative().bg(ui::Color::rgb(0x000000)).flex_col()
                           .child(ui::div().h(37).no_shrink())
                           .child(ambient_game_field(w.active()));
    if (!panel) return root;
    // Its top lies a few pixels above a row of glyphs' feet: the tall ones reach out over it.
    ui::Element box = ui::div().absolute().left(ui::px(61)).top(ui::px(112)).w(333).h(351).bg(ui::Color::rgb(0x1A1A1D));
    if (fading) box = std::move(box).animate({"fade", 50ms, false, {}}, [](ui::Style& s, float t) { s.opacity = 1 - t; });
    return std::move(root).child(std::move(box));
  };
  view = make_view;
  window.resize({480, 616}, 1);
  QImage shown(480, 616, QImage::Format_ARGB32_Premultiplied);
  shown.fill(Qt::transparent);
  auto refresh = [&] {
    clock.advance(16ms);
    window.run_timers();
    if (!window.frame_requested()) return;
    window.present(shown, window.prepare_frame());
  };
  auto painted_whole = [&] {
    ui::OffscreenHost fresh_host;
    ui::Window fresh(fresh_host, clock, make_view);
    fresh.resize({480, 616}, 1);
    return fresh.render().convertToFormat(shown.format());
  };
  refresh();
  // It paints itself again alone, as its ticker has it do.
  window.request_repaint(window.last_frame().nodes[window.last_frame().find("ambient-game-field")].key);
  refresh();
  EXPECT_GT(window.live_hidden(), 0.2f);
  EXPECT_EQ(shown, painted_whole());
  fading = true;
  window.request_redraw();
  for (int i = 0; i < 5; ++i) refresh();
  ASSERT_FALSE(window.frame_requested());
  panel = false;
  EXPECT_EQ(shown, painted_whole());
}

// Awake, the field repaints only the cells whose look changed, and the glyphs that reach into
// them; a window that has it paint whole every frame, on the same clock and pointer, shows the
// very same pixels: rings and scan moving, a pointer glow with its trail, a ripple, at scale 1
// and 2.
TEST_F(FieldWindowTest, RepaintingOnlyTheCellsThatChangedShowsAsPaintingWholeDoes) {
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(::testing::Message() << "scale " << scale);
    auto make_view = [](ui::Window& w) {
      return ui::div().size_full().relative().bg(ui::Color::rgb(0x000000)).flex_col()
          .child(ui::div().h(37).no_shrink())
          .child(ambient_game_field(w.active()))
          .child(ui::div().absolute().left(ui::px(61)).top(ui::px(112)).w(333).h(351).bg(ui::Color::rgb(0x1A1A1D)));
    };
    ui::OffscreenHost hosts[2];
    ui::Window parts(hosts[0], clock, make_view), whole(hosts[1], clock, make_view);
    QImage shown(static_cast<int>(480 * scale), static_cast<int>(616 * scale), QImage::Format_ARGB32_Premultiplied);
    shown.setDevicePixelRatio(scale);
    shown.fill(Qt::transparent);
    for (ui::Window* w : {&parts, &whole}) {
      w->resize({480, 616}, scale);
      w->set_active(true);
    }
    int shown_pixels = 0, frames = 0;
    for (int tick = 0; tick < 40; ++tick) {
      if (tick == 10)
        for (ui::Window* w : {&parts, &whole}) w->pointer_moved({40, 300});
      if (tick == 20)
        for (ui::Window* w : {&parts, &whole}) w->mouse_pressed({420, 90}, ui::MouseButton::Left);
      clock.advance(33ms);
      for (ui::Window* w : {&parts, &whole}) w->run_timers();
      if (!parts.frame_requested()) continue;
      const QRegion changed = parts.prepare_frame();
      for (const QRect& r : changed) shown_pixels += r.width() * r.height();
      ++frames;
      parts.present(shown, changed);
      whole.repaint_all();
      whole.prepare_frame();
      ASSERT_EQ(shown, whole.picture().convertToFormat(shown.format())) << "tick " << tick;
    }
    // Far less than the field's whole box went on screen a frame.
    EXPECT_GT(frames, 30);
    EXPECT_LT(shown_pixels / frames, shown.width() * shown.height() / 2);
  }
}

}  // namespace
}  // namespace tandor::tray::test
