#pragma once
// The flex solver: a pure function from a tree of layout styles (and measure functions for
// leaves such as text and images) to boxes. It follows the CSS flexbox algorithm closely enough
// that the same tree written as HTML lays out the same in a browser; see the comparison test.
// No Qt in here.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/layout_style.hpp"

namespace tandor::ui {

// A leaf's content size. Without a width it answers the unconstrained (max-content) size; with
// one it answers the size when wrapped to that width. Width 0 gives the min-content width.
using MeasureFn = std::function<Size(std::optional<float> width)>;

struct LayoutNode {
  LayoutStyle style;
  MeasureFn measure;
  std::vector<std::size_t> children;
  // This node in the layout before, when its whole subtree lays out as it did then (the same
  // styles, contents and children): what was measured and placed then is taken over.
  std::size_t previous = static_cast<std::size_t>(-1);
};

struct LayoutBox {
  // Border box, relative to the parent's border box (relative offsets included).
  Rect rect;
  // How far the children reach from the padding box's origin, end padding included: what a
  // scrolling box can scroll over.
  Size content;
};

// Lays the tree out inside a viewport; the root is sized as a block in it (full width unless
// its style says otherwise). Returns one box per node, indexed as `nodes`.
std::vector<LayoutBox> solve_layout(const std::vector<LayoutNode>& nodes, std::size_t root, Size viewport);

// What a layout leaves for the next one: each node's measurements and final sizing, and the
// boxes. The caller keeps it between layouts of trees whose nodes name their `previous`.
class LayoutMemory {
 public:
  LayoutMemory();
  ~LayoutMemory();
  LayoutMemory(LayoutMemory&&) noexcept;
  LayoutMemory& operator=(LayoutMemory&&) noexcept;
  struct State;
  std::unique_ptr<State> state;
};

// The same into `boxes`, whose storage is reused, with what the layout before left in `memory`.
void solve_layout(const std::vector<LayoutNode>& nodes, std::size_t root, Size viewport, std::vector<LayoutBox>& boxes,
                  LayoutMemory* memory = nullptr);

}  // namespace tandor::ui
