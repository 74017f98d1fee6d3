// An in-window typed drag: the payload's type picks the targets, the target under the pointer
// shows its drag-over look, the preview follows the pointer, and the drop delivers the payload.
#include "platform/ui/tests/ui_fixture.hpp"

namespace tandor::ui::test {
namespace {

struct RowDrag {
  std::string id;
};

using DragTest = UiFixture;

TEST_F(DragTest, TypedDragShowsTheTargetsLookAndDropsItsPayload) {
  std::vector<std::string> dropped;
  std::vector<std::string> moves;
  int other_type_drops = 0;
  view = [&](Window&) {
    auto row = [&](const std::string& id) {
      return div()
          .id(id)
          .w(200)
          .h(30)
          .bg(Color::rgb(0x111111))
          .drag_over<RowDrag>([id](Style& s, const RowDrag& d) {
            if (d.id != id) s.background = Color::rgb(0x232327);
          })
          .on_drop<RowDrag>([&dropped, id](const RowDrag& d, MouseEvent&, Window&) { dropped.push_back(d.id + "->" + id); })
          .child(div().id(id + "-handle").size(20).on_drag<RowDrag>(RowDrag{id}, [](const RowDrag&, Window&) {
            return div().w(30).h(10).bg(Color::rgb(0xff5a1f));
          }));
    };
    return div()
        .id("list")
        .size_full()
        .flex_col()
        .on_drag_move<RowDrag>([&moves](const RowDrag& d, MouseEvent&, Window&) { moves.push_back(d.id); })
        .child(row("a"))
        .child(row("b"))
        .child(div().id("bin").h(30).on_drop<int>([&](const int&, MouseEvent&, Window&) { ++other_type_drops; }));
  };
  frame();
  press("a-handle");
  EXPECT_FALSE(window.dragging());
  window.pointer_moved({12, 12});  // below the threshold: still a press
  EXPECT_FALSE(window.dragging());
  Point over_b{150, 45};
  window.pointer_moved(over_b);
  ASSERT_TRUE(window.dragging());
  ASSERT_NE(window.drag_value<RowDrag>(), nullptr);
  EXPECT_EQ(window.drag_value<RowDrag>()->id, "a");
  EXPECT_EQ(window.drag_value<int>(), nullptr);
  EXPECT_EQ(moves, (std::vector<std::string>{"a"}));

  QImage img = frame();
  EXPECT_EQ(rgb_at(img, 100, 45), 0x232327u);  // b shows the drop highlight
  EXPECT_EQ(rgb_at(img, 100, 15), 0x111111u);  // a is dragged over nothing
  EXPECT_EQ(rgb_at(img, over_b.x + 5, over_b.y + 5), 0xff5a1fu);  // the preview at the pointer

  window.pointer_moved({150, 15});
  EXPECT_EQ(rgb_at(frame(), 100, 15), 0x111111u);  // over its own row: unchanged
  window.pointer_moved({150, 75});
  window.mouse_released({150, 75}, MouseButton::Left);  // the bin takes ints, not rows
  EXPECT_EQ(other_type_drops, 0);
  EXPECT_TRUE(dropped.empty());
  EXPECT_FALSE(window.dragging());

  frame();
  press("b-handle");
  window.pointer_moved({150, 12});
  window.mouse_released({150, 12}, MouseButton::Left);
  EXPECT_EQ(dropped, (std::vector<std::string>{"b->a"}));
  EXPECT_NE(rgb_at(frame(), over_b.x + 5, over_b.y + 5), 0xff5a1fu);  // the preview is gone
}

}  // namespace
}  // namespace tandor::ui::test
