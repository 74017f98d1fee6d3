#pragma once
// Tab order: tab stops sorted by tab index, then by their place in the tree.

#include <optional>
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

}  // namespace tandor::ui
