#pragma once
// Tab order: tab stops sorted by tab index, then by their place in the tree; a stop that would
// show under an occluding element once focused is left out while that element is drawn.

#include <optional>
#include <utility>
#include <vector>

#include "platform/ui/frame.hpp"

namespace tandor::ui {

struct TabStop {
  int index;
  std::size_t node;
  FocusHandle handle;
};

std::vector<TabStop> tab_order(const Frame& frame);

// The stop after (or before) the focused node; from a focused node that is no stop, the first
// stop after (or before) it in the tree. Wraps around. None when there are no stops.
std::optional<FocusHandle> next_tab_stop(const Frame& frame, std::optional<std::size_t> focused_node, bool backwards);

// Where focus on a node leaves it: each scroller around it moved just enough to show it whole,
// the scroller's reveal margin inside its edges as far as the node fits with it.
struct Reveal {
  std::vector<std::pair<ScrollHandle, Point>> offsets;  // innermost first; only those that move
  Rect rect;  // the node's box once they have moved
};
Reveal reveal(const Frame& frame, std::size_t node);

}  // namespace tandor::ui
