// What the browser comparison cannot see: measured leaves that wrap, and the scroll extent.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/flex.hpp"

namespace tandor::ui {
namespace {

LayoutNode node(LayoutStyle s, std::vector<std::size_t> children = {}) { return {s, {}, std::move(children)}; }

TEST(FlexSolver, WrappingLeafTakesTheHeightForItsWidth) {
  // A leaf that wraps like text: 300 px wide on one line, 20 px per line.
  LayoutStyle column;
  column.display = Display::Flex;
  column.direction = Direction::Column;
  column.width = px(100);
  std::vector<LayoutNode> nodes{node(column, {1}), node({})};
  nodes[1].measure = [](std::optional<float> width) {
    if (!width) return Size{300, 20};
    float lines = std::ceil(300 / std::max(*width, 60.0f));
    return Size{std::min(300.0f, std::max(*width, 60.0f)), 20 * lines};
  };
  std::vector<LayoutBox> boxes = solve_layout(nodes, 0, {400, 400});
  EXPECT_EQ(boxes[1].rect, (Rect{0, 0, 100, 60}));
  EXPECT_EQ(boxes[0].rect.height, 60);
}

TEST(FlexSolver, ScrollExtentCoversChildrenAndEndPadding) {
  LayoutStyle list;
  list.display = Display::Flex;
  list.direction = Direction::Column;
  list.height = px(100);
  list.padding = {5, 5, 7, 5};
  list.overflow_y = Overflow::Scroll;
  LayoutStyle row;
  row.height = px(40);
  row.shrink = 0;
  std::vector<LayoutNode> nodes{node(list, {1, 2, 3}), node(row), node(row), node(row)};
  std::vector<LayoutBox> boxes = solve_layout(nodes, 0, {200, 400});
  EXPECT_EQ(boxes[3].rect.y, 85);
  EXPECT_EQ(boxes[0].content.height, 5 + 120 + 7);
  EXPECT_EQ(boxes[0].rect.height, 100);
}

TEST(FlexSolver, HiddenChildrenTakeNoRoom) {
  LayoutStyle row;
  row.display = Display::Flex;
  row.width = px(100);
  LayoutStyle item;
  item.grow = 1;
  LayoutStyle gone = item;
  gone.display = Display::None;
  std::vector<LayoutNode> nodes{node(row, {1, 2, 3}), node(item), node(gone), node(item)};
  std::vector<LayoutBox> boxes = solve_layout(nodes, 0, {200, 200});
  EXPECT_EQ(boxes[1].rect.width, 50);
  EXPECT_EQ(boxes[3].rect.x, 50);
}

}  // namespace
}  // namespace tandor::ui
