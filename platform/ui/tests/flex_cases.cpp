/*
 * Builds the table of flex layout cases and runs them through the solver. Each case is a tree of
 * styles written with the chain builder and wrapped by box() or leaf(), which differ in whether
 * the node has a content size. to_layout_nodes flattens such a tree into the solver's indexed
 * list, parents ahead of children, and solve_case turns the solver's parent-relative boxes into
 * positions that can be compared across the whole tree. The indices follow tree order, so
 * reordering children in a case renumbers its nodes.
 */
#include "platform/ui/tests/flex_cases.hpp"

namespace tandor::ui::test {
namespace {

// A small chain builder for layout styles, so that each case reads like its CSS.
struct S {
  LayoutStyle s;
  // row() and col() also switch the display to flex; a style that calls neither keeps the default
  // display, which the block case relies on. The setters return a reference to the builder, often
  // a temporary, so a chain should be passed on within the same expression; box() and leaf() take
  // it by value.
  S& row() { s.display = Display::Flex; s.direction = Direction::Row; return *this; }
  S& col() { s.display = Display::Flex; s.direction = Direction::Column; return *this; }
  S& wrap() { s.wrap = Wrap::Wrap; return *this; }
  S& w(Length l) { s.width = l; return *this; }
  S& h(Length l) { s.height = l; return *this; }
  S& w(float v) { return w(px(v)); }
  S& h(float v) { return h(px(v)); }
  S& min_w(Length l) { s.min_width = l; return *this; }
  S& min_h(Length l) { s.min_height = l; return *this; }
  S& max_w(Length l) { s.max_width = l; return *this; }
  S& max_h(Length l) { s.max_height = l; return *this; }
  S& grow(float g) { s.grow = g; return *this; }
  S& shrink(float v) { s.shrink = v; return *this; }
  S& basis(Length l) { s.basis = l; return *this; }
  // Sets both gaps, so a different row gap must come after it: gap(10).row_gap(5) leaves 10
  // between columns and 5 between rows.
  S& gap(float v) { s.row_gap = s.column_gap = v; return *this; }
  S& row_gap(float v) { s.row_gap = v; return *this; }
  S& pad(float t, float r, float b, float l) { s.padding = {t, r, b, l}; return *this; }
  S& pad(float v) { return pad(v, v, v, v); }
  S& margin(float t, float r, float b, float l) { s.margin = {t, r, b, l}; return *this; }
  S& border(float v) { s.border = {v, v, v, v}; return *this; }
  S& items(Align a) { s.align_items = a; return *this; }
  S& self(Align a) { s.align_self = a; return *this; }
  S& justify(Justify j) { s.justify = j; return *this; }
  S& content(AlignContent a) { s.align_content = a; return *this; }
  S& relative() { s.position = Position::Relative; return *this; }
  S& absolute() { s.position = Position::Absolute; return *this; }
  S& left(Length l) { s.inset.left = l; return *this; }
  S& right(Length l) { s.inset.right = l; return *this; }
  S& top(Length l) { s.inset.top = l; return *this; }
  S& bottom(Length l) { s.inset.bottom = l; return *this; }
  S& overflow_hidden() { s.overflow_x = s.overflow_y = Overflow::Hidden; return *this; }
};

CaseNode box(S s, std::vector<CaseNode> kids = {}) { return CaseNode{s.s, std::nullopt, std::move(kids)}; }
// The size here is that of the content, not of the box: padding comes on top, so leaf(S().pad(4),
// 60, 10) asks for 68 by 18.
CaseNode leaf(S s, float w, float h) { return CaseNode{s.s, Size{w, h}, {}}; }
CaseNode leaf(float w, float h) { return leaf(S{}, w, h); }

}  // namespace

std::vector<FlexCase> flex_cases() {
  std::vector<FlexCase> cases;
  // The fixed item leaves 240 px, shared 1:2 as 80 and 160.
  cases.push_back({"grow shares free space by factor", {400, 300},
                   box(S().row().w(300).h(50), {box(S().grow(1)), box(S().grow(2)), box(S().w(60))})});
  // The items overflow by 150 px. Weights are factor times base, 150 and 300 with the first factor
  // at the CSS default of 1, so the widths become 100, 50 and 50.
  cases.push_back({"shrink weighs factor by base size", {400, 300},
                   box(S().row().w(200).h(40),
                       {box(S().w(150)), box(S().w(150).shrink(2)), box(S().w(50).shrink(0))})});
  // The third item cannot go below its 20 px of padding, so the bases are 100, 150 and 20. The
  // remaining 30 px split evenly, giving 115, 150 and 35.
  cases.push_back({"basis in pixels, percent and zero", {400, 300},
                   box(S().row().w(300).h(40),
                       {box(S().basis(px(100)).grow(1)), box(S().basis(percent(50))),
                        box(S().basis(percent(0)).grow(1).pad(0, 10, 0, 10))})});
  cases.push_back({"content sizes the base of auto items", {400, 300},
                   box(S().row().w(320).h(60).gap(10), {leaf(S().grow(1), 40, 20), leaf(80, 30), leaf(S().shrink(0), 50, 10)})});
  // Three 70 px items and two gaps take 230 of 250 px, so the fourth wraps. The lines need 40 and
  // 25 px; stretching shares the spare 130 px, making them 105 and 90.
  cases.push_back({"wrap with gaps and stretched lines", {400, 300},
                   box(S().row().wrap().w(250).h(200).gap(10).row_gap(5),
                       {box(S().w(70).h(30)), box(S().w(70)), box(S().w(70).h(40)), box(S().w(100).h(20)),
                        leaf(S().w(90), 10, 25)})});
  cases.push_back({"wrap lines packed at the start", {400, 300},
                   box(S().row().wrap().w(200).h(150).gap(8).content(AlignContent::Start).items(Align::Center),
                       {box(S().w(90).h(30)), box(S().w(90).h(50)), box(S().w(150).h(20)), box(S().w(40).h(10))})});
  // Freezing takes more than one pass. An even share of 133 px breaks both limits; the minimum is
  // frozen first at 200, then the maximum at 80, and the last item gets 120.
  cases.push_back({"min and max sizes freeze items", {400, 300},
                   box(S().row().w(400).h(30),
                       {box(S().grow(1).max_w(px(80))), box(S().grow(1).min_w(px(200))), box(S().grow(1))})});
  // The leaf's automatic minimum is its 60 px content, not its 100 px width. With the first item
  // held at 120, the middle one gives up the rest and ends at 20.
  cases.push_back({"min width against shrinking", {400, 300},
                   box(S().row().w(200).h(30),
                       {box(S().w(150).min_w(px(120))), box(S().w(150)), leaf(S().w(100), 60, 10)})});
  // Percentages resolve against the parent's content box: 50% of 280 is 140, and inside its 4 px
  // padding 25% of 132 is 33.
  cases.push_back({"percentages of the containing box", {400, 300},
                   box(S().w(300).h(200).pad(10),
                       {box(S().row().w(percent(50)).h(percent(50)).pad(4),
                            {box(S().w(percent(25)).h(percent(100)).margin(0, 5, 0, 0)), box(S().grow(1).h(percent(50)))}),
                        box(S().w(percent(100)).h(20))})});
  // Insets count from the padding box, inside the 2 px border, so left 10 and top 20 land at 12,
  // 22. The 20 px box without insets takes its place from the container's alignment, centred as if
  // it were the sole item.
  cases.push_back({"absolute children with insets", {400, 300},
                   box(S().relative().row().justify(Justify::Center).items(Align::Center).w(300).h(200).border(2).pad(10),
                       {box(S().absolute().left(px(10)).top(px(20)).w(50).h(40)),
                        leaf(S().absolute().right(px(5)).bottom(px(5)), 30, 20),
                        box(S().absolute().left(px(0)).right(px(0)).top(percent(50)).h(10)),
                        box(S().absolute().left(percent(10)).top(px(0)).bottom(px(0)).w(percent(20))),
                        box(S().absolute().w(20).h(20)), box(S().w(40).h(40))})});
  cases.push_back({"nested columns in a row", {400, 300},
                   box(S().row().w(360).h(200).gap(8).pad(6),
                       {box(S().col().grow(1).shrink(1).basis(percent(0)).gap(4), {leaf(50, 20), leaf(80, 30), leaf(30, 10)}),
                        box(S().col().w(120).justify(Justify::Center).items(Align::Center), {leaf(60, 20), leaf(100, 40)}),
                        box(S().col().grow(1).min_w(px(0)), {box(S().grow(1).min_h(px(0))), leaf(S().h(30), 20, 10)})})});
  cases.push_back({"column of auto height fits its content", {400, 300},
                   box(S().col().items(Align::Center).gap(6).pad(8, 12, 8, 12),
                       {leaf(120, 20), leaf(S().pad(4), 60, 10), box(S().row().gap(5), {leaf(30, 30), leaf(40, 10)})})});
  // The first leaf keeps its 80 px content height. A zero minimum and hidden overflow both let the
  // others shrink, to 10 px each.
  cases.push_back({"column items keep their content height unless min is zero", {400, 300},
                   box(S().col().w(100).h(100),
                       {leaf(S(), 50, 80), leaf(S().min_h(px(0)), 50, 80), leaf(S().overflow_hidden(), 50, 80)})});
  cases.push_back({"justify content", {400, 300},
                   box(S().col().w(300),
                       {box(S().row().h(20).justify(Justify::End), {box(S().w(50)), box(S().w(30))}),
                        box(S().row().h(20).justify(Justify::Center), {box(S().w(50)), box(S().w(30))}),
                        box(S().row().h(20).justify(Justify::SpaceBetween), {box(S().w(50)), box(S().w(30)), box(S().w(20))}),
                        box(S().row().h(20).justify(Justify::SpaceAround), {box(S().w(50)), box(S().w(30))}),
                        box(S().row().h(20).justify(Justify::SpaceEvenly), {box(S().w(50)), box(S().w(30))})})});
  // Margins count in the alignment: the End item sits at 80 - 20 - 6 = 54, and the stretched one
  // is 60 px high between its margins.
  cases.push_back({"cross alignment with margins", {400, 300},
                   box(S().row().w(300).h(80).items(Align::Center),
                       {box(S().w(30).h(20)), box(S().w(30).h(20).self(Align::Start).margin(5, 0, 0, 3)),
                        box(S().w(30).h(20).self(Align::End).margin(0, 4, 6, 0)),
                        box(S().w(30).self(Align::Stretch).margin(10, 0, 10, 0)), leaf(S().max_h(px(30)), 20, 50)})});
  // The first row shrinks to fit: 40 + 4 + 25 plus 6 of padding is 75 px. The second stops at 50
  // px, and its leaves overflow it, as neither goes below its 40 px content.
  cases.push_back({"fit content in a column aligned to the start", {400, 300},
                   box(S().col().w(300).items(Align::Start),
                       {box(S().row().gap(4).pad(3), {leaf(40, 10), leaf(25, 15)}), box(S().row().max_w(px(50)), {leaf(40, 10), leaf(40, 10)})})});
  cases.push_back({"relative offsets move without disturbing siblings", {400, 300},
                   box(S().row().w(200).h(50),
                       {box(S().w(40).h(20).relative().left(px(10)).top(px(5))),
                        box(S().w(40).h(20).relative().right(px(6)).bottom(px(4))), box(S().w(40).h(20))})});
  cases.push_back({"column wrap makes columns", {400, 300},
                   box(S().col().wrap().w(300).h(100).content(AlignContent::Start).gap(5),
                       {box(S().w(50).h(40)), box(S().w(60).h(40)), box(S().w(50).h(40)), box(S().w(70).h(30))})});
  // The 40 px over the maximum come out of the two 60 px items, which end at 40 each.
  cases.push_back({"max height clamps an auto column and its items shrink", {400, 300},
                   box(S().col().w(100).max_h(px(100)),
                       {box(S().h(60).min_h(px(0))), box(S().h(60).min_h(px(0))), box(S().h(20).shrink(0))})});
  cases.push_back({"block children stack at full width", {400, 300},
                   box(S().w(200).pad(5), {box(S().h(20)), box(S().w(50).h(10).margin(3, 0, 3, 10)), leaf(30, 15)})});
  return cases;
}

std::vector<LayoutNode> to_layout_nodes(const CaseNode& root) {
  std::vector<LayoutNode> nodes;
  // A lambda cannot name itself, so it receives itself as a parameter in order to recurse.
  auto add = [&nodes](const CaseNode& n, auto& self) -> std::size_t {
    // Kept as an index, not a reference, because adding descendants may reallocate the vector.
    std::size_t index = nodes.size();
    nodes.push_back({n.style, {}, {}});
    if (n.content) {
      Size content = *n.content;
      // The offered width is ignored: this content has a fixed size and does not wrap.
      nodes[index].measure = [content](std::optional<float>) { return content; };
    }
    for (const CaseNode& c : n.children) {
      // The recursion finishes before nodes[index] is looked up; in a single expression the
      // element could be moved in between.
      std::size_t child = self(c, self);
      nodes[index].children.push_back(child);
    }
    return index;
  };
  add(root, add);
  return nodes;
}

std::vector<Rect> solve_case(const FlexCase& c) {
  std::vector<LayoutNode> nodes = to_layout_nodes(c.root);
  std::vector<LayoutBox> boxes = solve_layout(nodes, 0, c.viewport);
  std::vector<Rect> out(nodes.size());
  out[0] = boxes[0].rect;
  // A parent's index is lower than its children's, so out[i] is already relative to the root when
  // they are placed. A child at 10 in a parent at 6 lands at 16.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (std::size_t child : nodes[i].children) {
      Rect r = boxes[child].rect;
      out[child] = {out[i].x + r.x, out[i].y + r.y, r.width, r.height};
    }
  }
  return out;
}

}  // namespace tandor::ui::test
