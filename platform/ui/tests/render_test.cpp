// Frames rendered offscreen into an image, checked at chosen pixels. Text is checked only by
// where ink falls, never by glyph widths.
#include <QImage>
#include <QPainter>

#include <algorithm>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/ui/picture_cache.hpp"
#include "platform/ui/tests/lines_shown.hpp"
#include "platform/ui/tests/ui_fixture.hpp"

namespace tandor::ui::test {
namespace {

constexpr std::uint32_t kGround = 0x102030;

using RenderTest = UiFixture;

Element ground() { return div().size_full().bg(Color::rgb(kGround)); }

TEST_F(RenderTest, FillBorderAndRadius) {
  view = [](Window&) {
    return ground()
        .flex_row()
        .p(10)
        .gap(10)
        .child(div().id("box").w(50).h(30).bg(Color::rgb(0xff0000)).border(2, Color::rgb(0x00ff00)))
        .child(div().id("disc").size(40).rounded(9999).bg(Color::rgb(0x0000ff)));
  };
  QImage img = frame();
  Rect box = *window.bounds_of("box");
  EXPECT_EQ(box, (Rect{10, 10, 50, 30}));
  EXPECT_EQ(rgb_at(img, 5, 5), kGround);
  EXPECT_EQ(rgb_at(img, 11, 11), 0x00ff00u);  // border
  EXPECT_EQ(rgb_at(img, 30, 25), 0xff0000u);  // fill
  Rect disc = *window.bounds_of("disc");
  EXPECT_EQ(rgb_at(img, disc.x + 1, disc.y + 1), kGround);  // outside the circle
  EXPECT_EQ(rgb_at(img, disc.center().x, disc.center().y), 0x0000ffu);
}

// A large opaque box is filled where its picture holds the fill alone and copied from the picture
// around that; on an opaque ground source-atop blends as source-over but copies the picture whole.
TEST_F(RenderTest, ALargeOpaqueBoxFilledInsideItsRimLooksAsItsPictureCopiedWhole) {
  struct Case {
    const char* name;
    float scale;
    Corners radii;
    Edges border;
    QRect clip;  // device pixels
  } const cases[] = {
      {"rounded and bordered", 1, {12, 12, 12, 12}, {1.5f, 1.5f, 1.5f, 1.5f}, QRect(0, 0, 300, 200)},
      {"at twice the scale", 2, {12, 4, 0, 20}, {1, 3, 2, 1}, QRect(0, 0, 600, 400)},
      {"square, cut by a clip", 1, {}, {2, 2, 2, 2}, QRect(40, 30, 150, 90)},
      {"no border", 2, {6, 6, 6, 6}, {}, QRect(100, 50, 300, 300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto draw = [&](QPainter::CompositionMode mode) {
      QImage image(static_cast<int>(300 * c.scale), static_cast<int>(200 * c.scale), QImage::Format_ARGB32_Premultiplied);
      image.fill(QColor(0x10, 0x20, 0x30));
      QPainter p(&image);
      p.setClipRect(c.clip);
      p.scale(c.scale, c.scale);
      p.setCompositionMode(mode);
      PictureCache cache;
      cache.box(p, {10.5f, 20.25f, 250.3f, 150.7f}, Color::rgb(0xd04020), c.radii, c.border, Color::rgb(0x40ff80), c.scale);
      return image;
    };
    const QImage split = draw(QPainter::CompositionMode_SourceOver);
    const QImage whole = draw(QPainter::CompositionMode_SourceAtop);
    int worst = 0;
    for (int y = 0; y < split.height(); ++y) {
      for (int x = 0; x < split.width(); ++x) {
        const QRgb a = split.pixel(x, y), b = whole.pixel(x, y);
        worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
      }
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(split.pixelColor(static_cast<int>(150 * c.scale), static_cast<int>(100 * c.scale)).rgb() & 0xffffff,
              c.clip.contains(static_cast<int>(150 * c.scale), static_cast<int>(100 * c.scale)) ? 0xd04020u : 0x102030u);
  }
}

TEST_F(RenderTest, GradientRunsAlongItsAngle) {
  view = [](Window&) {
    return ground().child(div().w(100).h(20).bg(LinearGradient{90, Color::rgb(0x000000), 0, Color::rgb(0xffffff), 1}));
  };
  QImage img = frame();
  int left = qRed(img.pixel(2, 10)), middle = qRed(img.pixel(50, 10)), right = qRed(img.pixel(97, 10));
  EXPECT_LT(left, 16);
  EXPECT_NEAR(middle, 128, 12);
  EXPECT_GT(right, 239);
  EXPECT_EQ(qRed(img.pixel(50, 2)), qRed(img.pixel(50, 18)));  // 90 degrees: no vertical change
}

TEST_F(RenderTest, OpacityAndClipping) {
  view = [](Window&) {
    return div()
        .size_full()
        .bg(Color::rgb(0x000000))
        .flex_row()
        .child(div().id("half").w(40).h(40).bg(Color::rgb(0xffffff)).opacity(0.5f))
        .child(div().id("clip").w(40).h(40).overflow_hidden().child(div().w(100).h(100).no_shrink().bg(Color::rgb(0xff0000))));
  };
  QImage img = frame();
  EXPECT_NEAR(qRed(img.pixel(20, 20)), 128, 2);
  EXPECT_EQ(rgb_at(img, 60, 20), 0xff0000u);
  EXPECT_EQ(rgb_at(img, 90, 20), 0x000000u);  // the overflow is cut at the box
}

TEST_F(RenderTest, ShadowDarkensBelowTheBoxOnly) {
  view = [](Window&) {
    return div().size_full().bg(Color::rgb(0xffffff)).p(20).child(
        div().id("card").w(60).h(30).bg(Color::rgb(0xffffff)).shadow({Shadow{Color::rgb(0x000000, 1), 0, 6, 8, 0}}));
  };
  QImage img = frame();
  Rect card = *window.bounds_of("card");
  int below = qRed(img.pixel(static_cast<int>(card.center().x), static_cast<int>(card.bottom() + 3)));
  int far = qRed(img.pixel(150, 90));
  EXPECT_LT(below, 160);
  EXPECT_EQ(far, 255);
  EXPECT_EQ(rgb_at(img, card.center().x, card.center().y), 0xffffffu);
  // The same shadow next frame comes from the cache and looks the same.
  QImage again = frame();
  EXPECT_EQ(again.pixel(static_cast<int>(card.center().x), static_cast<int>(card.bottom() + 3)),
            img.pixel(static_cast<int>(card.center().x), static_cast<int>(card.bottom() + 3)));
}

TEST_F(RenderTest, PictureFillsItsBoxAndTextInksInsideItsBox) {
  auto picture = std::make_shared<QImage>(2, 2, QImage::Format_ARGB32);
  picture->fill(QColor(0, 0, 255));
  view = [picture](Window&) {
    return div()
        .size_full()
        .bg(Color::rgb(0xffffff))
        .flex_row()
        .items(Align::Start)
        .child(image(picture).id("pic").size(20))
        .child(div().id("label").p(4).text_color(Color::rgb(0x000000)).text_size(14).child(text("Hello")));
  };
  QImage img = frame();
  EXPECT_EQ(rgb_at(img, 10, 10), 0x0000ffu);
  Rect label = *window.bounds_of("label");
  EXPECT_EQ(label.x, 20);
  EXPECT_GT(label.height, 14);
  int ink_inside = 0, ink_outside = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 21; x < img.width(); ++x) {
      bool ink = qRed(img.pixel(x, y)) < 128;
      bool inside = x >= label.x + 4 && x < label.right() - 4 && y >= label.y + 4 && y < label.bottom() - 4;
      (inside ? ink_inside : ink_outside) += ink ? 1 : 0;
    }
  }
  EXPECT_GT(ink_inside, 20);
  EXPECT_EQ(ink_outside, 0);
}

// Where ink falls in the rows [top, bottom) of an image: the leftmost and rightmost inked column.
struct InkSpan {
  int left = -1, right = -1;
};
InkSpan ink_span(const QImage& img, int top, int bottom, int x_from = 0) {
  InkSpan s;
  for (int y = std::max(0, top); y < std::min(bottom, img.height()); ++y) {
    for (int x = x_from; x < img.width(); ++x) {
      if (qRed(img.pixel(x, y)) >= 128) continue;
      s.left = s.left < 0 ? x : std::min(s.left, x);
      s.right = std::max(s.right, x);
    }
  }
  return s;
}

// A truncated box cuts the text inside it as well as its own: one line, ending in "…" at the
// box's edge. The "…" is told from a plain cut by where its ink lies: three dots on the
// baseline, nothing in the upper half of the line where the letters reach.
TEST_F(RenderTest, TruncatedTextStaysInItsBox) {
  const std::string long_word(32, 'W');
  struct Case {
    const char* name;
    std::function<Element(std::string)> label;
    std::string text;
  } const cases[] = {
      {"words in a truncated box", [](std::string t) { return div().truncate().child(text(std::move(t))); },
       "Maximiliana Bartholomew-Oyelaran"},
      {"one long word in a truncated box", [](std::string t) { return div().truncate().child(text(std::move(t))); },
       long_word},
      {"through a column inside the box",
       [](std::string t) { return div().truncate().child(div().flex_col().min_w(px(0)).child(text(std::move(t)))); },
       "Maximiliana Bartholomew-Oyelaran"},
      {"the text truncated itself", [](std::string t) { return div().child(text(std::move(t)).truncate()); }, long_word},
  };
  window.resize({300, 100}, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view = [&](Window&) {
      return div()
          .size_full()
          .bg(Color::rgb(0xffffff))
          .flex_col()
          .items(Align::Start)
          .text_color(Color::rgb(0x000000))
          .text_size(16)
          .child(div().flex_row().w(90).h(40).no_shrink().items(Align::Start).child(c.label(c.text).id("name").min_w(px(0))))
          .child(div().id("dots").child(text("\u2026")))
          .child(div().id("line").child(text("Wg")));
    };
    QImage img = frame();
    const Rect name = *window.bounds_of("name");
    const Rect dots = *window.bounds_of("dots");
    const Rect line = *window.bounds_of("line");
    EXPECT_EQ(name.width, 90);
    EXPECT_EQ(name.height, line.height) << "the name takes one line";
    // Nothing below the first line inside the name's slot, nothing right of the box.
    EXPECT_EQ(ink_span(img, static_cast<int>(name.y + line.height + 1), 40).left, -1) << "a second line was drawn";
    EXPECT_EQ(ink_span(img, 0, 40, static_cast<int>(name.right()) + 2).left, -1);
    const InkSpan cut = ink_span(img, 0, static_cast<int>(line.height));
    const InkSpan ellipsis = ink_span(img, static_cast<int>(dots.y), static_cast<int>(dots.bottom()));
    ASSERT_GT(cut.right, 30);
    ASSERT_GT(ellipsis.right, ellipsis.left);
    EXPECT_GT(cut.right, static_cast<int>(name.right()) - 16) << "the cut falls at the box's edge";
    // The last glyph is as wide as the "…" and inks only near the baseline.
    const int tail = cut.right - (ellipsis.right - ellipsis.left);
    const int half = static_cast<int>(name.y + line.height / 2);
    EXPECT_EQ(ink_span(img, 0, half, tail).left, -1) << "the text is cut without \u2026";
    EXPECT_GE(ink_span(img, half, static_cast<int>(line.height), tail).left, 0);
    const std::vector<std::string> lines = lines_shown(window.last_frame(), "name");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("\u2026")) << lines[0];
  }
}

TEST_F(RenderTest, UnboundedTextIsAsWideAsItsInk) {
  for (auto mode : {TextMode::SingleLine, TextMode::Wrap, TextMode::Ellipsis}) {
    view = [mode](Window&) {
      auto label = [mode] {
        Element e = div().id("label").text_color(Color::rgb(0x000000)).text_size(14);
        if (mode == TextMode::SingleLine) return std::move(e).single_line();
        if (mode == TextMode::Ellipsis) return std::move(e).truncate();
        return e;
      };
      return div().size_full().bg(Color::rgb(0xffffff)).flex_row().items(Align::Start).child(
          label().child(text("Hello there")));
    };
    QImage img = frame();
    Rect label = *window.bounds_of("label");
    int ink_right = -1;
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < img.width(); ++x) {
        if (qRed(img.pixel(x, y)) < 128) ink_right = std::max(ink_right, x);
      }
    }
    SCOPED_TRACE(static_cast<int>(mode));
    EXPECT_GT(label.width, 40);
    EXPECT_GT(label.height, 10);
    EXPECT_GT(ink_right, 30);
    EXPECT_LE(ink_right, label.right() + 1);
  }
}

TEST_F(RenderTest, FractionalTextSizesAreNotRoundedToWholePixels) {
  // Sizes between whole pixels lay out and ink between them; the ink follows the layout.
  const std::vector<float> sizes{12.0f, 12.4f, 12.6f, 13.0f};
  window.resize({400, 200}, 1);
  view = [&](Window&) {
    Element column = div().size_full().bg(Color::rgb(0xffffff)).flex_col().items(Align::Start);
    for (std::size_t i = 0; i < sizes.size(); ++i)
      column.child(div().id("t" + std::to_string(i)).h(40).no_shrink().text_color(Color::rgb(0x000000)).text_size(sizes[i])
                       .single_line().child(text("Mmmmmmmmmmmmmmmmmmmm")));
    return column;
  };
  QImage img = frame();
  std::vector<float> widths;
  std::vector<int> ink;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const Rect r = *window.bounds_of("t" + std::to_string(i));
    widths.push_back(r.width);
    int right = -1;
    for (int y = static_cast<int>(r.y); y < static_cast<int>(r.bottom()); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (qRed(img.pixel(x, y)) < 160) right = std::max(right, x);
    ink.push_back(right);
  }
  for (std::size_t i = 1; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_GT(widths[i], widths[i - 1] + 1);
    EXPECT_GT(ink[i], ink[i - 1]);
    // Twenty letters wide: the width grows with the size, not in whole-pixel steps.
    EXPECT_NEAR(widths[i] / widths[0], sizes[i] / sizes[0], 0.01);
  }
}

TEST_F(RenderTest, ScaleFactorRendersDevicePixels) {
  window.resize({100, 50}, 2);
  view = [](Window&) { return ground().child(div().w(10).h(10).bg(Color::rgb(0xff0000))); };
  QImage img = frame();
  EXPECT_EQ(img.width(), 200);
  EXPECT_EQ(rgb_at(img, 19, 19), 0xff0000u);
  EXPECT_EQ(rgb_at(img, 21, 21), kGround);
}

// A translucent group fades as one picture: where its children overlap, only the one on top
// shows, at the group's opacity; a nested group fades again inside it. At both scale factors,
// drawn whole and repainted only where a part of it changed.
TEST_F(RenderTest, ATranslucentGroupBlendsOnceWhereItsChildrenOverlap) {
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    window.resize({200, 100}, scale);
    std::uint32_t corner = 0xffffff;
    view = [&](Window&) {
      return div().size_full().bg(Color::rgb(0x000000)).child(
          div().id("group").relative().w(120).h(60).opacity(0.5f)
              .child(div().absolute().left(px(0)).top(px(0)).w(60).h(40).bg(Color::rgb(corner)))
              .child(div().absolute().left(px(30)).top(px(10)).w(60).h(40).bg(Color::rgb(0xff0000)))
              .child(div().absolute().left(px(90)).top(px(0)).w(30).h(60).opacity(0.5f)
                         .child(div().size_full().bg(Color::rgb(0x0000ff)))
                         .child(div().absolute().left(px(0)).top(px(0)).w(15).h(20).bg(Color::rgb(0x00ff00)))));
    };
    // Half of 255 comes out as 127 or 128.
    auto near = [](std::uint32_t a, std::uint32_t b) {
      for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > 2) return false;
      return true;
    };
    auto check = [&](const QImage& img, std::uint32_t under_corner) {
      auto at = [&](float x, float y) { return rgb_at(img, x * scale, y * scale); };
      EXPECT_PRED2(near, at(10, 5), under_corner);  // the first child alone
      EXPECT_PRED2(near, at(45, 25), 0x800000u);    // the top child hides the one below
      EXPECT_PRED2(near, at(80, 45), 0x800000u);
      EXPECT_PRED2(near, at(100, 40), 0x000040u);   // a group inside the group: faded twice
      EXPECT_PRED2(near, at(95, 5), 0x004000u);
      EXPECT_EQ(at(150, 5), 0x000000u);
    };
    check(frame(), 0x808080);
    corner = 0x00ffff;
    window.request_redraw();
    window.prepare_frame();
    check(window.picture(), 0x008080);
    check(window.repaint_everything(), 0x008080);
  }
}

TEST_F(RenderTest, ScrollHandleOutlivesFramesAndMovesContent) {
  ScrollHandle scroll;
  view = [scroll](Window&) {
    Element list = div().id("list").flex_col().h(100).overflow_y_scroll().track_scroll(scroll);
    for (int i = 0; i < 10; ++i) {
      list.child(div().id("row-" + std::to_string(i)).h(40).no_shrink().bg(Color::rgb(i % 2 ? 0xff0000 : 0x00ff00)));
    }
    return div().size_full().child(list);
  };
  frame();
  EXPECT_EQ(scroll.max_offset().height, 300);
  EXPECT_EQ(scroll.bounds(), (Rect{0, 0, 200, 100}));
  scroll.set_offset({0, -40});
  QImage img = frame();
  EXPECT_EQ(window.bounds_of("row-1")->y, 0);
  EXPECT_EQ(rgb_at(img, 10, 10), 0xff0000u);
  window.wheel({10, 10}, {0, -1000});
  frame();
  EXPECT_EQ(scroll.offset().y, -300);  // clamped at the end
  scroll.scroll_to_item(2);
  frame();
  EXPECT_EQ(scroll.offset().y, -80);  // row 2's top meets the list's top
  scroll.scroll_to_item(3);
  frame();
  EXPECT_EQ(scroll.offset().y, -80);  // already whole in view: nothing moves
}

TEST_F(RenderTest, CanvasAndCustomElementPaintWithTheirState) {
  int painted = 0;
  bool show = true;
  std::vector<int> seen;
  view = [&](Window&) {
    Element root = ground().flex_row();
    root.child(canvas([&painted](Rect b, PaintContext& ctx) {
                 ++painted;
                 ctx.fill_quad(b, Color::rgb(0xffff00));
               }).size(20));
    if (show) {
      root.child(custom([&seen](Rect b, std::any& state, PaintContext& ctx) {
                   if (!state.has_value()) state = 0;
                   int& frames = std::any_cast<int&>(state);
                   seen.push_back(++frames);
                   ctx.fill_quad(b, Color::rgb(0x00ffff));
                 }).id("field").size(20));
    }
    return root;
  };
  QImage img = frame();
  frame();
  EXPECT_EQ(rgb_at(img, 10, 10), 0xffff00u);
  EXPECT_EQ(rgb_at(img, 30, 10), 0x00ffffu);
  EXPECT_EQ(painted, 2);
  show = false;
  frame();  // a frame without the element drops its state
  show = true;
  frame();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 1}));
}

}  // namespace
}  // namespace tandor::ui::test
