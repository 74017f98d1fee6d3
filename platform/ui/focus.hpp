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

// Where the focus goes from a stop that an occluding element now covers (a notice come up over
// it): the first stop inside that element, else the next stop clear of it. None while the stop
// shows clear of every occluding element.
std::optional<FocusHandle> stop_out_from_under(const Frame& frame, std::size_t focused_node);

// How far content must move along one axis to show [start, end) inside [view_start, view_end),
// `before` and `after` clear of the view's ends: the margins give way, in proportion, when it
// does not fit with them, and its start shows first when it does not fit at all.
float reveal_shift(float start, float end, float view_start, float view_end, float before, float after);

// Where focus on a node leaves it: each scroller around it moved just enough to show it whole,
// the scroller's reveal margin inside its edges as far as the node fits with it.
struct Reveal {
  std::vector<std::pair<ScrollHandle, Point>> offsets;  // innermost first; only those that move
  Rect rect;  // the node's box once they have moved
};
Reveal reveal(const Frame& frame, std::size_t node);

}  // namespace tandor::ui
