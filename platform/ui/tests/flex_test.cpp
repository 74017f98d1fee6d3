// What the browser comparison cannot see: measured leaves that wrap, and the scroll extent.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/flex.hpp"

namespace tandor::ui {
namespace {

// Leaves the measure function empty; a test that needs a measured leaf sets it on the node
// afterwards.
LayoutNode node(LayoutStyle s, std::vector<std::size_t> children = {}) { return {s, {}, std::move(children)}; }

TEST(FlexSolver, WrappingLeafTakesTheHeightForItsWidth) {
  // A leaf that wraps like text: 300 px wide on one line, 20 px per line.
  LayoutStyle column;
  column.display = Display::Flex;
  column.direction = Direction::Column;
  column.width = px(100);
  std::vector<LayoutNode> nodes{node(column, {1}), node({})};
  // Without a width the leaf reports its single line. With one it wraps, but stays at least 60 px
  // wide, as if by its longest word: offered 40 px, it takes 60 px and five lines.
  nodes[1].measure = [](std::optional<float> width) {
    if (!width) return Size{300, 20};
    float lines = std::ceil(300 / std::max(*width, 60.0f));
    return Size{std::min(300.0f, std::max(*width, 60.0f)), 20 * lines};
  };
  std::vector<LayoutBox> boxes = solve_layout(nodes, 0, {400, 400});
  // The column stretches the leaf to 100 px, which makes three lines of 20 px, and the column's
  // own height follows.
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
  // With shrinking allowed, these empty rows would squeeze into the 88 px inside the padding and
  // nothing would overflow.
  row.shrink = 0;
  std::vector<LayoutNode> nodes{node(list, {1, 2, 3}), node(row), node(row), node(row)};
  std::vector<LayoutBox> boxes = solve_layout(nodes, 0, {200, 400});
  // The third row starts after 5 px of padding and two rows of 40. The content height adds the end
  // padding, while the box itself keeps its 100 px.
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
  // Two visible items share 100 px; counting the hidden one would leave each a third.
  EXPECT_EQ(boxes[1].rect.width, 50);
  EXPECT_EQ(boxes[3].rect.x, 50);
}


// A list of rows, each a row of a fixed box and a text-like leaf that wraps at its width.
std::vector<LayoutNode> rows(const std::vector<float>& text_widths) {
  LayoutStyle list;
  list.display = Display::Flex;
  list.direction = Direction::Column;
  list.row_gap = 4;
  LayoutStyle row;
  row.display = Display::Flex;
  row.column_gap = 8;
  row.padding = {6, 6, 6, 6};
  LayoutStyle icon;
  icon.width = px(20);
  icon.height = px(20);
  icon.shrink = 0;
  LayoutStyle label;
  label.shrink = 1;
  // A zero minimum lets the label become narrower than its text and so wrap.
  label.min_width = px(0);
  std::vector<LayoutNode> nodes{node(list)};
  for (float text : text_widths) {
    // Each row adds three nodes in a fixed order, row, icon, label, so row n starts at 1 + 3n. The
    // row names its children's indices before they exist, so the pushes below must keep this
    // order.
    const std::size_t r = nodes.size();
    nodes[0].children.push_back(r);
    nodes.push_back(node(row, {r + 1, r + 2}));
    nodes.push_back(node(icon));
    nodes.push_back(node(label));
    nodes.back().measure = [text](std::optional<float> width) {
      if (!width || *width >= text) return Size{text, 16};
      // Text of 320 px offered 260 px takes two lines, 32 px high.
      return Size{std::max(*width, 30.0f), 16 * std::ceil(text / std::max(*width, 30.0f))};
    };
  }
  return nodes;
}

// Lays out twice with the same memory and boxes, then checks the second result against a layout
// that had neither. Each case changes one thing, or nothing, between the two runs.
TEST(FlexSolver, SubtreesTakenOverFromTheLayoutBeforeLayOutAsAFreshLayoutDoes) {
  struct Case {
    const char* name;
    std::vector<float> before, after;
    Size viewport_before, viewport_after;
  };
  for (const Case& c : {Case{"one row's text grew", {100, 120, 140}, {100, 320, 140}, {300, 500}, {300, 500}},
                        Case{"nothing changed", {100, 120, 140}, {100, 120, 140}, {300, 500}, {300, 500}},
                        Case{"the window narrowed", {100, 120, 140}, {100, 120, 140}, {300, 500}, {120, 500}},
                        Case{"a row came in first", {100, 120}, {250, 100, 120}, {300, 500}, {300, 500}}}) {
    LayoutMemory memory;
    std::vector<LayoutBox> boxes;
    solve_layout(rows(c.before), 0, c.viewport_before, boxes, &memory);
    std::vector<LayoutNode> after = rows(c.after);
    // Rows whose text is as it was name their place in the layout before, as frames do by key.
    const std::size_t shift = 3 * (c.after.size() - c.before.size());
    for (std::size_t r = 0; r < c.before.size(); ++r) {
      const std::size_t now = 1 + shift + 3 * r, then = 1 + 3 * r;
      // A row whose text changed gets no link to the past, so it must be laid out anew.
      if (c.after[r + shift / 3] != c.before[r]) continue;
      for (std::size_t k = 0; k < 3; ++k) after[now + k].previous = then + k;
    }
    solve_layout(after, 0, c.viewport_after, boxes, &memory);
    const std::vector<LayoutBox> fresh = solve_layout(rows(c.after), 0, c.viewport_after);
    ASSERT_EQ(boxes.size(), fresh.size()) << c.name;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      // Compared exactly, with no tolerance: reuse must not alter a result at all.
      EXPECT_EQ(boxes[i].rect, fresh[i].rect) << c.name << ", node " << i;
      EXPECT_EQ(boxes[i].content, fresh[i].content) << c.name << ", node " << i;
    }
  }
}

}  // namespace
}  // namespace tandor::ui
