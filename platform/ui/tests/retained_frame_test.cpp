// Frames that do not ask the view again: an animation styles the last tree anew, a custom element
// paints itself again alone, and the listeners a painter registers last as long as its painting.
#include <chrono>

#include "platform/ui/painter.hpp"
#include "platform/ui/tests/ui_fixture.hpp"

namespace tandor::ui::test {
namespace {

using namespace std::chrono_literals;

class RetainedFrameTest : public UiFixture {
 protected:
  RetainedFrameTest() { shown.fill(Qt::transparent); }
  // The frame that is due, drawn where it changed onto what was shown before.
  QImage next_frame() {
    const QRegion changed = window.prepare_frame();
    window.present(shown, changed);
    return shown;
  }
  QImage shown{200, 100, QImage::Format_ARGB32_Premultiplied};
  int views = 0;
};

TEST_F(RetainedFrameTest, AnAnimationRunsOnTheLastTreeAndTheViewIsAskedOnlyForARedraw) {
  float width = 40;
  view = [&](Window&) {
    ++views;
    return div().size_full().bg(Color::rgb(0x000000)).flex_row().child(
        div().id("box").w(width).h(40).bg(Color::rgb(0xffffff)).animate({"fade", 100ms, false, {}}, [](Style& s, float t) {
          s.opacity = t;
          s.layout.width = px(40 + 40 * t);
        }));
  };
  EXPECT_EQ(qRed(next_frame().pixel(20, 20)), 0);
  clock.advance(50ms);
  ASSERT_TRUE(window.frame_requested());
  const QImage half = next_frame();
  EXPECT_NEAR(qRed(half.pixel(20, 20)), 128, 2);
  EXPECT_EQ(window.bounds_of("box")->width, 60);  // laid out again for the step's width
  EXPECT_NEAR(qRed(half.pixel(59, 20)), 128, 2);
  clock.advance(60ms);
  EXPECT_EQ(qRed(next_frame().pixel(79, 20)), 255);
  EXPECT_EQ(views, 1);
  // Finished: no frame is wanted until something changes, and then the view is asked.
  EXPECT_FALSE(window.frame_requested());
  const int updates = host.updates;
  window.request_redraw();
  EXPECT_GT(host.updates, updates);
  width = 10;
  next_frame();
  EXPECT_EQ(views, 2);
}

TEST_F(RetainedFrameTest, ARepeatingAnimationKeepsAskingForFramesWithoutTheView) {
  view = [&](Window&) {
    ++views;
    return div().size_full().child(div().size(40).bg(Color::rgb(0xffffff)).animate(
        {"pulse", 1600ms, true, {}}, [](Style& s, float t) { s.opacity = t; }));
  };
  next_frame();
  for (int i = 0; i < 5; ++i) {
    const int updates = host.updates;
    clock.advance(16ms);
    next_frame();
    EXPECT_GT(host.updates, updates);
  }
  EXPECT_EQ(views, 1);
}

TEST_F(RetainedFrameTest, ACustomElementPaintsAgainAloneAndItsListenersLastAsLongAsItsPainting) {
  int paints = 0;
  int presses = 0;
  bool shown_field = true;
  ElementKey field = 0;
  view = [&](Window&) {
    ++views;
    Element root = div().size_full();
    if (shown_field) {
      root.child(custom([&](Rect b, std::any&, PaintContext& ctx) {
                   ++paints;
                   field = ctx.element();
                   ctx.window().on_mouse_down(Phase::Capture, [&presses](MouseEvent&, Window&) { ++presses; });
                   ctx.fill_quad(b, Color::rgb(0x00ff00));
                 }).size(20));
    }
    return root;
  };
  next_frame();
  EXPECT_EQ(paints, 1);
  for (int i = 0; i < 3; ++i) {
    window.request_repaint(field);
    EXPECT_TRUE(window.frame_requested());
    next_frame();
  }
  EXPECT_EQ(paints, 4);
  EXPECT_EQ(views, 1);
  EXPECT_FALSE(window.frame_requested());
  window.mouse_pressed({150, 50}, MouseButton::Left);
  EXPECT_EQ(presses, 1);  // registered on every paint, heard once
  shown_field = false;
  window.request_redraw();
  next_frame();
  window.mouse_pressed({150, 50}, MouseButton::Left);
  EXPECT_EQ(presses, 1);  // gone with the element
}

// Where opaque content lies above the element that paints itself again, the element leaves out
// what it covers and the window neither paints nor shows it there; when that content fades, turns
// translucent or moves away, what shows is what one whole frame painted afresh gives. The
// reference paints every frame whole with no layer of its own for the element. A rounded, bordered
// panel and a translucent group above hide nothing at their edges.
TEST_F(RetainedFrameTest, WhatOpaqueContentAboveTheLiveElementUncoversShowsAsAWholeRepaint) {
  struct Case {
    const char* what;
    AnimationStep step;
  };
  const Case cases[] = {
      {"fading", [](Style& s, float t) { s.opacity = 1 - t; }},
      {"turning translucent", [](Style& s, float t) { s.background = Color::rgb(0xc0c0c0, 1 - 0.8f * t); }},
      {"moving away", [](Style& s, float t) { s.layout.inset.left = px(30 + 140 * t); }},
  };
  for (float scale : {1.0f, 2.0f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << " at scale " << scale);
      int tick = 0, left_out = 0;
      bool going = false;
      ElementKey squares = 0;
      auto make_view = [&](bool counts) {
        return [&, counts](Window&) {
          Element panel = div().absolute().left(px(30)).top(px(18)).w(100).h(52).rounded(7).border(1, Color::rgb(0xff8000))
                              .bg(Color::rgb(0xc0c0c0));
          if (going) panel = std::move(panel).animate({"uncover", 64ms, false, {}}, c.step);
          return div().size_full().relative().bg(Color::rgb(0x000040))
              .child(custom([&, counts](Rect b, std::any&, PaintContext& ctx) {
                       if (counts) squares = ctx.element();
                       for (int i = 0; i < 50; ++i) {
                         const Rect square{b.x + 20.0f * static_cast<float>(i % 10), b.y + 20.0f * static_cast<float>(i / 10), 18, 18};
                         if (ctx.covered(device_rect(square, ctx.scale_factor()))) {
                           left_out += counts;
                           continue;
                         }
                         ctx.painter().fillRect(QRectF(square.x, square.y, square.width, square.height),
                                                QColor::fromHsv((37 * (i + tick)) % 360, 200, 255));
                       }
                     }).size_full())
              .child(std::move(panel))
              .child(div().absolute().left(px(140)).top(px(10)).w(50).h(70).opacity(0.9f)
                         .child(div().size_full().bg(Color::rgb(0x20a020))));
        };
      };
      // Fresh windows for each case: nothing the last one left in its layers may help.
      OffscreenHost hosts[2];
      Window parts(hosts[0], clock, make_view(true)), whole(hosts[1], clock, make_view(false));
      QImage shown(static_cast<int>(200 * scale), static_cast<int>(100 * scale), QImage::Format_ARGB32_Premultiplied);
      shown.setDevicePixelRatio(scale);
      shown.fill(Qt::transparent);
      for (Window* w : {&parts, &whole}) w->resize({200, 100}, scale);
      auto step = [&](const char* at) {
        parts.present(shown, parts.prepare_frame());
        whole.repaint_all();
        whole.prepare_frame();
        const QImage expected = whole.picture().convertToFormat(shown.format());
        // A layer blended over the element rounds a level differently from the same painted
        // straight on; anything left stale or out is far off.
        auto near = [](QRgb a, QRgb b) {
          for (int shift : {0, 8, 16, 24})
            if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > 1) return false;
          return true;
        };
        int differ = 0;
        for (int y = 0; y < shown.height(); ++y)
          for (int x = 0; x < shown.width(); ++x) differ += !near(shown.pixel(x, y), expected.pixel(x, y));
        EXPECT_EQ(differ, 0) << at;
      };
      step("first frame");
      for (tick = 1; tick < 4; ++tick) {
        parts.request_repaint(squares);
        step("painting itself again");
      }
      going = true;
      parts.request_redraw();
      whole.request_redraw();
      step("the panel about to go");
      for (int i = 0; i < 5; ++i) {
        clock.advance(16ms);
        step("the panel going");
      }
      EXPECT_GT(left_out, 0);
    }
  }
}

// What lies above the live element is laid on it as Qt blends one picture over another: every
// alpha over every level, onto a window's opaque surface, onto a picture with alpha, and onto a
// surface of another format.
TEST_F(RetainedFrameTest, ContentAboveTheLiveElementIsBlendedOnItAsQtBlendsIt) {
  // Every alpha along each line, and colours that reach the most a premultiplied pixel can hold.
  auto ramp_above = [](int y) {
    QImage line(256, 1, QImage::Format_ARGB32_Premultiplied);
    for (int x = 0; x < 256; ++x) {
      const int a = (x + y * 37) % 256;
      line.setPixel(x, 0, qPremultiply(qRgba((x * 7 + y * 31) % 256, 255 - a, y * 5 % 256, a)));
    }
    return line;
  };
  auto ramp_below = [](int x, int y) { return qRgb((x * 3 + y) % 256, (x + y * 9) % 256, (255 - x) % 256); };
  ElementKey live = 0;
  OffscreenHost host;
  Window parts(host, clock, [&](Window&) {
    return div().size_full().relative()
        .child(custom([&](Rect, std::any&, PaintContext& ctx) {
                 live = ctx.element();
                 for (int y = 0; y < 40; ++y)
                   for (int x = 0; x < 256; ++x) ctx.painter().fillRect(QRectF(x, y, 1, 1), QColor(ramp_below(x, y)));
               }).size_full())
        .child(custom([&](Rect, std::any&, PaintContext& ctx) {
                 for (int y = 0; y < 40; ++y) ctx.painter().drawImage(QPointF(0, y), ramp_above(y));
               }).absolute().left(px(0)).top(px(0)).w(256).h(40))
        // An opaque strip, so that the cover shows the layers are in use.
        .child(div().absolute().left(px(0)).top(px(32)).w(256).h(8).bg(Color::rgb(0x336699)));
  });
  parts.resize({256, 40}, 1);
  parts.render();
  parts.request_repaint(live);
  parts.prepare_frame();
  QImage expected(256, 40, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 256; ++x) expected.setPixel(x, y, ramp_below(x, y));
  {
    QPainter painter(&expected);
    for (int y = 0; y < 40; ++y) painter.drawImage(QPointF(0, y), ramp_above(y));
    painter.fillRect(0, 32, 256, 8, QColor(0x336699));
  }
  for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB16}) {
    SCOPED_TRACE(format);
    const QImage want_all = expected.convertToFormat(format);
    QImage shown(256, 40, format);
    shown.fill(Qt::black);
    parts.present(shown, QRegion(0, 0, 256, 40));
    EXPECT_EQ(shown, want_all) << "whole";
    // Lines of every length and start, as a frame's rectangles have them.
    shown.fill(Qt::black);
    QRegion lines;
    for (int y = 0; y < 40; ++y) lines += QRect(y % 5, y, 256 - y % 5 - y % 7, 1);
    parts.present(shown, lines);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 256; ++x) {
        const QRgb want = lines.contains(QPoint(x, y)) ? want_all.pixel(x, y) : QColor(Qt::black).rgb();
        ASSERT_EQ(shown.pixel(x, y), want) << "in lines, at " << x << "," << y;
      }
  }
  EXPECT_FLOAT_EQ(parts.live_hidden(), 0.2f);
}

// An element that paints itself again may keep what it painted last frame and repaint only what
// changed; the window then puts only that on screen. One that does not take the offer has its
// area cleared, as for any repaint, so nothing it painted before stays. Where what lies below it
// changes (a step of an animation, a new tree), and at a new size, it is painted whole again.
// Every frame shows what one whole frame painted afresh gives.
TEST_F(RetainedFrameTest, AnElementThatRepaintsInPartKeepsItsLastPixelsAndShowsOnlyWhatItCleared) {
  enum class Below { Still, Animated, Rebuilt };
  for (float scale : {1.0f, 2.0f}) {
    for (auto [in_part, below] : {std::pair(true, Below::Still), std::pair(false, Below::Still),
                                  std::pair(true, Below::Animated), std::pair(true, Below::Rebuilt)}) {
      SCOPED_TRACE(::testing::Message() << (in_part ? "in part" : "whole") << ", what lies below "
                                        << static_cast<int>(below) << ", at scale " << scale);
      std::uint32_t backdrop = 0x102030;
      int tick = 0, took = 0;
      ElementKey live = 0;
      // Ten translucent squares; at tick k square k moves a little and takes a new colour.
      auto changed_at = [](int i, int at) { return i >= 1 && i <= at ? i : 0; };
      auto square = [&](int i, int at) {
        return Rect{8 + 18.0f * static_cast<float>(i) + 3.0f * static_cast<float>(changed_at(i, at) % 3), 30, 12, 12};
      };
      auto colour = [&](int i, int at) { return QColor::fromHsv((29 * i + 53 * changed_at(i, at)) % 360, 200, 255, 160); };
      auto make_view = [&](bool counts) {
        return [&, counts](Window&) {
          Element root = div().size_full().bg(Color::rgb(backdrop));
          if (below == Below::Animated)
            root = std::move(root).animate({"tint", 200ms, false, {}}, [](Style& s, float t) {
              s.background = Color{0.06f + 0.5f * t, 0.12f, 0.19f, 1};
            });
          return std::move(root).child(
              custom([&, counts](Rect, std::any&, PaintContext& ctx) {
                if (counts) live = ctx.element();
                if (counts && in_part && ctx.repaint_in_part()) {
                  ++took;
                  const Rect gone = square(tick, tick - 1), now = square(tick, tick);
                  ctx.repaint(device_rect(gone, ctx.scale_factor()));
                  ctx.repaint(device_rect(now, ctx.scale_factor()));
                  // Only what was cleared is painted again: elsewhere the translucent squares
                  // are still there.
                  auto logical = [](const Rect& r) {
                    return QRect(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                                 static_cast<int>(r.height));
                  };
                  ctx.painter().setClipRegion(QRegion(logical(gone)) + logical(now), Qt::IntersectClip);
                }
                for (int i = 0; i < 10; ++i) {
                  const Rect r = square(i, tick);
                  ctx.painter().fillRect(QRectF(r.x, r.y, r.width, r.height), colour(i, tick));
                }
              }).w(190).h(60));
        };
      };
      OffscreenHost hosts[2];
      Window parts(hosts[0], clock, make_view(true)), whole(hosts[1], clock, make_view(false));
      QImage shown;
      auto resize = [&](Size size) {
        shown = QImage(static_cast<int>(size.width * scale), static_cast<int>(size.height * scale),
                       QImage::Format_ARGB32_Premultiplied);
        shown.setDevicePixelRatio(scale);
        shown.fill(Qt::transparent);
        for (Window* w : {&parts, &whole}) w->resize(size, scale);
      };
      resize({200, 100});
      int largest = 0;  // the most pixels a frame put on screen once the element had its layer
      auto step = [&](const char* at) {
        const QRegion changed = parts.prepare_frame();
        if (tick > 1) {
          int pixels = 0;
          for (const QRect& r : changed) pixels += r.width() * r.height();
          largest = std::max(largest, pixels);
        }
        parts.present(shown, changed);
        whole.repaint_all();
        whole.prepare_frame();
        EXPECT_EQ(shown, whole.picture().convertToFormat(shown.format())) << at;
      };
      step("first frame");
      for (tick = 1; tick < 8; ++tick) {
        clock.advance(16ms);
        if (below == Below::Rebuilt && tick == 4) {
          backdrop = 0x304010;
          for (Window* w : {&parts, &whole}) w->request_redraw();
        }
        parts.request_repaint(live);
        step("painting itself again");
      }
      const int device_area = shown.width() * shown.height();
      if (below == Below::Rebuilt) {
        EXPECT_EQ(took, 5);  // all but the frame of the new tree
      } else if (below == Below::Animated) {
        EXPECT_EQ(took, 0);
      } else if (in_part) {
        EXPECT_EQ(took, 6);  // its first repaint made its layer
        EXPECT_LT(largest, device_area / 8);
      } else {
        EXPECT_GT(largest, device_area / 2);
      }
      // A new window size makes new layers: the element, as large as before, is not offered its
      // last pixels and paints whole.
      took = 0;
      resize({210, 100});
      parts.request_repaint(live);
      step("after a new size");
      EXPECT_EQ(took, 0);
    }
  }
}

// An element that only fades is left as it was while the clip around it hides it wholly. When a
// layout moves it into sight, the list scrolls to it or the window grows to show it, it shows its
// value of now at once, as a window that builds every frame anew paints it; one whose own
// animation moves it is never left: its move may bring it into sight.
TEST_F(RetainedFrameTest, AnElementThatOnlyFadesShowsItsValueOfNowOnceBroughtIntoSight) {
  struct Case {
    const char* what;
    bool shrinking;  // what lies above it in the list shrinks away
    bool rising;     // its own animation moves it up into the list's box
    std::function<void(Window&)> bring;  // at 208 ms
  };
  const Case cases[] = {
      {"a layout moves it", true, false, [](Window&) {}},
      {"its own animation moves it", false, true, [](Window&) {}},
      {"the list scrolls to it", false, false, [](Window& w) { w.wheel({100, 30}, {0, -40}); }},
      {"the window grows", false, false, [](Window& w) { w.resize({200, 200}, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScrollHandle scroll;
    RenderFn tree = [&](Window&) {
      Element above = div().w(200).h(80).no_shrink();
      Element pulse = div().id("pulse").relative().size(20).no_shrink().bg(Color::rgb(0xffffff))
                          .animate_opacity({"pulse", 1000ms, true, {}});
      auto shrink = [](Style& s, float t) { s.layout.height = px(80 * (1 - t)); };
      auto rise = [](Style& s, float t) { s.layout.inset.top = px(-60 * t); };
      Element list = div().w(200).h(percent(60)).flex_col().overflow_y_scroll().track_scroll(scroll);
      list.child(c.shrinking ? std::move(above).animate({"shrink", 400ms, false, {}}, shrink) : std::move(above));
      list.child(c.rising ? std::move(pulse).animate({"rise", 400ms, false, {}}, rise) : std::move(pulse));
      return div().size_full().flex_col().bg(Color::rgb(0x000000)).child(std::move(list));
    };
    OffscreenHost hosts[2];
    Window parts(hosts[0], clock, tree), fresh(hosts[1], clock, tree);
    for (Window* w : {&parts, &fresh}) w->resize({200, 100}, 1);
    QImage on_show;
    auto refresh = [&](int i) {
      if (i == 13) {
        c.bring(parts);
        if (parts.size() != fresh.size()) fresh.resize(parts.size(), 1);
      }
      const QSize size(static_cast<int>(parts.size().width), static_cast<int>(parts.size().height));
      if (on_show.size() != size) on_show = QImage(size, QImage::Format_ARGB32_Premultiplied);
      if (parts.frame_requested()) {
        parts.present(on_show, parts.prepare_frame());
      }
      fresh.render();
      const bool same = on_show == fresh.repaint_everything().convertToFormat(on_show.format());
      EXPECT_TRUE(same) << "refresh " << i;
      clock.advance(16ms);
      parts.run_timers();
      return same;
    };
    int i = 0;
    while (i < 30 && refresh(i)) ++i;
    if (i < 30) continue;
    // It came into sight, breathing.
    const QRgb at = on_show.pixel(10, static_cast<int>(parts.bounds_of("pulse")->y) + 10);
    EXPECT_GT(qRed(at), 0x30);
    EXPECT_LT(qRed(at), 0xd0);
  }
}

// While the clip hides every element that only fades, nothing that shows changes and no frame
// is wanted; scrolled into sight, they breathe again.
TEST_F(RetainedFrameTest, ElementsThatOnlyFadeWantNoFramesWhileTheClipHidesThem) {
  ScrollHandle scroll;
  view = [&](Window&) {
    Element list = div().w(200).h(60).flex_col().overflow_y_scroll().track_scroll(scroll).child(div().w(200).h(80).no_shrink());
    // One wants every refresh, one only each time its value moves a level.
    for (float step : {0.0f, 1.0f / 255}) {
      list.child(div().size(20).no_shrink().bg(Color::rgb(0xffffff)).animate_opacity({"pulse", 1000ms, true, {}, step}));
    }
    return div().size_full().bg(Color::rgb(0x000000)).child(std::move(list));
  };
  auto refresh = [&] {
    clock.advance(16ms);
    window.run_timers();
    const bool wanted = window.frame_requested();
    if (wanted) next_frame();
    return wanted;
  };
  next_frame();
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(refresh()) << "refresh " << i;
  window.wheel({100, 30}, {0, -60});
  EXPECT_TRUE(refresh());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(refresh()) << "refresh " << i;
}

// A rebuilt tree that looks as the last one did (the same ids, the same layout styles) takes the
// last layout's boxes over only where everything a layout reads is as it was: a text deep in a
// row, a text size the row hands down, an image's size.
TEST_F(RetainedFrameTest, ARebuiltTreeIsLaidOutAsAFreshOneWhateverChangedDeepInIt) {
  struct Shown {
    std::string deep_text = "short";
    float handed_down_size = 12;
    int image_width = 20;
  };
  auto picture = [](int width) {
    auto image = std::make_shared<QImage>(width, 10, QImage::Format_ARGB32_Premultiplied);
    image->fill(Qt::white);
    return Picture(image);
  };
  auto tree = [&](const Shown& s) {
    Element list = div().id("list").size_full().flex_col().gap(2);
    for (int r = 0; r < 5; ++r) {
      Element label = text(r == 1 ? s.deep_text : "row " + std::to_string(r));
      Element row = div().id("row-" + std::to_string(r)).flex_row().p(2).child(
          div().flex_col().min_w(px(0)).child(div().child(std::move(label))));
      if (r == 2) row.text_size(s.handed_down_size);
      if (r == 3) row.child(image(picture(s.image_width)));
      list.child(std::move(row));
    }
    return list;
  };
  auto rects = [](const Window& w) {
    std::vector<Rect> out;
    for (const FrameNode& n : w.last_frame().nodes) out.push_back(n.rect);
    return out;
  };
  struct Case {
    const char* what;
    Shown after;
  };
  const std::string long_text = "a text long enough to wrap onto more lines than one in this narrow window";
  for (const Case& c : {Case{"nothing", {}}, Case{"a deep text", {long_text, 12, 20}},
                        Case{"a text size handed down", {"short", 30, 20}}, Case{"an image's size", {"short", 12, 90}}}) {
    SCOPED_TRACE(c.what);
    Shown shown;
    view = [&](Window&) { return tree(shown); };
    window.request_redraw();
    next_frame();
    shown = c.after;
    window.request_redraw();
    next_frame();
    OffscreenHost fresh_host;
    Window fresh(fresh_host, clock, [&](Window&) { return tree(c.after); });
    fresh.resize({200, 100}, 1);
    fresh.render();
    EXPECT_EQ(rects(window), rects(fresh));
  }
}

TEST_F(RetainedFrameTest, AKeptSubtreeIsHandedOverAsBuiltAndItsLooksStillFollowInput) {
  std::vector<std::string> keys{"a", "b", "c"};
  std::vector<std::string> built;
  view = [&](Window& w) {
    Element root = div().size_full().flex_row();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      root.child(w.keep(keys[i], [&, i] {
        built.push_back(keys[i]);
        return div()
            .id("item-" + std::to_string(i))
            .size(40)
            .bg(Color::rgb(0xffffff))
            .hover([](Style& s) { s.background = Color::rgb(0xff0000); })
            .pressed([](Style& s) { s.layout.width = px(60); });
      }));
    }
    return root;
  };
  auto pixel = [&](int item) { return rgb_at(next_frame(), 40.0f * static_cast<float>(item) + 20, 20); };
  EXPECT_EQ(pixel(1), 0xffffffu);
  EXPECT_EQ(built, (std::vector<std::string>{"a", "b", "c"}));
  built.clear();

  // Looks were applied to the kept elements in place; each tree applies them anew.
  window.pointer_moved(center("item-1"));
  EXPECT_EQ(pixel(1), 0xff0000u);
  window.mouse_pressed(center("item-1"), MouseButton::Left);
  next_frame();
  EXPECT_EQ(window.bounds_of("item-1")->width, 60);
  window.mouse_released(center("item-1"), MouseButton::Left);
  window.pointer_left();
  EXPECT_EQ(pixel(1), 0xffffffu);
  EXPECT_EQ(window.bounds_of("item-1")->width, 40);
  EXPECT_EQ(window.bounds_of("item-2")->x, 80);
  EXPECT_TRUE(built.empty());

  // A new key is built; a key twice is handed over once and built the second time.
  keys = {"a", "b2", "a"};
  window.request_redraw();
  next_frame();
  EXPECT_EQ(built, (std::vector<std::string>{"b2", "a"}));
  EXPECT_TRUE(window.bounds_of("item-2"));

  // Outside a frame's building nothing is handed over: a view asked directly builds.
  built.clear();
  Element direct = view(window);
  EXPECT_EQ(built.size(), 3u);
  EXPECT_EQ(direct.child_list()[0].element_id(), "item-0");
}

}  // namespace
}  // namespace tandor::ui::test
