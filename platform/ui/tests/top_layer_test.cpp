// A top layer over what comes after it in the tree: what is drawn where it lies, and who hears a
// press there, in a whole frame, a frame painted only where something changed, and over an
// element that paints itself again in a layer of its own.
#include <QImage>

#include "platform/ui/tests/ui_fixture.hpp"

namespace tandor::ui::test {
namespace {

constexpr std::uint32_t kGround = 0x000000, kPopup = 0xff0000, kEntry = 0xffff00;

class TopLayerTest : public UiFixture {
 protected:
  // The frame that is due, drawn where it changed onto what was shown before.
  QImage next_frame() {
    window.present(shown, window.prepare_frame());
    return shown;
  }
  void click_at(Point p) {
    window.pointer_moved(p);
    window.mouse_pressed(p, MouseButton::Left);
    window.mouse_released(p, MouseButton::Left);
  }
  QImage shown{200, 100, QImage::Format_ARGB32_Premultiplied};
};

TEST_F(TopLayerTest, ALaterSiblingNeitherPaintsOverItNorTakesItsClicks) {
  // The popup sits in a 40 × 30 box that clips, at (20, 20), 100 × 50; its entry is at (20, 40).
  // A later sibling covers the window from y 40 down, as a footer would.
  struct Case {
    const char* what;
    bool top, live;
  };
  const Case cases[] = {
      {"top layer under a later box", true, false},
      {"top layer under a later element that paints itself again", true, true},
      {"plain popup under a later box", false, false},
      {"plain popup under a later element that paints itself again", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int entry_clicks = 0, later_clicks = 0;
    std::uint32_t later_color = 0x0000ff;
    ElementKey later_key = 0;
    window.request_redraw();
    view = [&](Window&) {
      Element popup = div()
                          .absolute()
                          .left(px(20))
                          .top(px(20))
                          .w(100)
                          .h(50)
                          .bg(Color::rgb(kPopup))
                          .child(div().id("entry").size(20).margin({20, 0, 0, 0}).bg(Color::rgb(kEntry)).on_click(
                              [&](MouseEvent&, Window&) { ++entry_clicks; }));
      if (c.top) popup.top_layer();
      Element later;
      if (c.live) {
        later = custom([&](Rect b, std::any&, PaintContext& ctx) {
          later_key = ctx.element();
          ctx.fill_quad(b, Color::rgb(later_color));
        });
      } else {
        later = div().bg(Color::rgb(later_color));
      }
      later.absolute().left(px(0)).top(px(40)).w(percent(100)).h(60).on_click([&](MouseEvent&, Window&) { ++later_clicks; });
      return div()
          .size_full()
          .relative()
          .bg(Color::rgb(kGround))
          .child(div().relative().w(40).h(30).overflow_hidden().child(std::move(popup)))
          .child(std::move(later));
    };
    auto check = [&](const char* at) {
      SCOPED_TRACE(at);
      const QImage image = next_frame();
      EXPECT_EQ(rgb_at(image, 30, 50), c.top ? kEntry : later_color) << "the entry, under the later one";
      EXPECT_EQ(rgb_at(image, 100, 60), c.top ? kPopup : later_color) << "the popup, under the later one";
      EXPECT_EQ(rgb_at(image, 100, 25), c.top ? kPopup : kGround) << "the popup, outside the box that clips";
      EXPECT_EQ(rgb_at(image, 150, 80), later_color) << "the later one, beside the popup";
    };
    check("first frame");
    if (c.live) {
      later_color = 0x00ff00;
      window.request_repaint(later_key);
      check("the later one painted itself again");
    }
    later_color = 0x00ffff;
    window.request_redraw();
    check("the later one changed");

    click_at({30, 50});
    EXPECT_EQ(entry_clicks, c.top ? 1 : 0);
    EXPECT_EQ(later_clicks, c.top ? 0 : 1);
    click_at({100, 60});  // on the popup but on none of its controls
    EXPECT_EQ(later_clicks, c.top ? 0 : 2);
    click_at({150, 80});
    EXPECT_EQ(later_clicks, c.top ? 1 : 3);
  }
}

}  // namespace
}  // namespace tandor::ui::test
