/*
 * Works out where keyboard focus can go in a laid-out frame, and how scrollers must move to show
 * it. tab_order collects the stops and drops those that would end up covered, which it judges by
 * calling reveal for each candidate. next_tab_stop and stop_out_from_under both choose from that
 * list. The frame is only read: reveal returns new offsets without setting them on the scroll
 * handles.
 */
#include "platform/ui/focus.hpp"

#include <algorithm>

namespace tandor::ui {
namespace {

bool drawn(const FrameNode& n) { return n.element->style_ref().layout.display != Display::None; }

Rect visible(const FrameNode& n, const Rect& box) { return box.intersected(n.clip); }

bool has_area(const Rect& r) { return r.width > 0 && r.height > 0; }

// Nodes are in preorder, so a subtree is the unbroken range from its root up to `end`. A node
// counts as inside itself, which keeps an occluder from covering itself.
bool inside(const Frame& frame, std::size_t node, std::size_t around) {
  return around <= node && node < frame.nodes[around].end;
}

// Whether the stop, once focus has scrolled it in, shows under something drawn over it: an
// occluding element painted after it that is neither around it nor inside it.
bool occluded(const Frame& frame, std::size_t stop, const std::vector<std::size_t>& occluders) {
  if (occluders.empty()) return false;
  const FrameNode& n = frame.nodes[stop];
  const Rect shown = visible(n, reveal(frame, stop).rect);
  // A stop still clipped away after scrolling is not called occluded, so it stays in the tab
  // order.
  if (!has_area(shown)) return false;
  return std::any_of(occluders.begin(), occluders.end(), [&](std::size_t o) {
    return frame.painted_before(stop, o) && !inside(frame, stop, o) && !inside(frame, o, stop) &&
           has_area(shown.intersected(visible(frame.nodes[o], frame.nodes[o].rect)));
  });
}

}  // namespace

float reveal_shift(float start, float end, float view_start, float view_end, float before, float after) {
  const float room = (view_end - view_start) - (end - start);
  // With a view of 0 to 100, a box 40 long and margins of 40 each, room is 60, keep is 0.75 and
  // both margins become 30: the box just fits. The division is reached only with 0 < room < before
  // + after, so the sum is never zero.
  if (room < before + after) {
    const float keep = room > 0 ? room / (before + after) : 0;
    before *= keep;
    after *= keep;
  }
  view_start += before;
  view_end -= after;
  // The result is added to a scroll offset, so a negative one moves content towards the start: a
  // box at 120 to 140 in a view of 0 to 100 without margins gives -40.
  if (start < view_start || end - start > view_end - view_start) return view_start - start;
  if (end > view_end) return view_end - end;
  return 0;
}

std::vector<TabStop> tab_order(const Frame& frame) {
  std::vector<std::size_t> occluders;
  for (std::size_t i = 0; i < frame.nodes.size(); ++i) {
    const Element::Extras* x = frame.nodes[i].extras();
    if (x && (x->occluding || x->top_layer) && drawn(frame.nodes[i])) occluders.push_back(i);
  }
  std::vector<TabStop> stops;
  for (std::size_t i = 0; i < frame.nodes.size(); ++i) {
    const FrameNode& n = frame.nodes[i];
    const Element::Extras* x = n.extras();
    if (x && x->tab_index && n.focus && drawn(n) && !occluded(frame, i, occluders)) {
      stops.push_back({*x->tab_index, i, *n.focus});
    }
  }
  // The sort must be stable: stops were gathered in tree order, and equal indices keep it. Indices
  // 0, 1, 0 on nodes 3, 5, 8 come out as 3, 8, 5.
  std::stable_sort(stops.begin(), stops.end(), [](const TabStop& a, const TabStop& b) { return a.index < b.index; });
  return stops;
}

std::optional<FocusHandle> next_tab_stop(const Frame& frame, std::optional<std::size_t> focused_node, bool backwards) {
  std::vector<TabStop> stops = tab_order(frame);
  if (stops.empty()) return std::nullopt;
  const std::size_t count = stops.size();
  if (focused_node) {
    auto at = std::find_if(stops.begin(), stops.end(), [&](const TabStop& s) { return s.node == *focused_node; });
    if (at != stops.end()) {
      std::size_t k = static_cast<std::size_t>(at - stops.begin());
      // Adding count before subtracting keeps the unsigned value from wrapping below zero: from
      // stop 0 of 3, going back gives 2.
      return stops[backwards ? (k + count - 1) % count : (k + 1) % count].handle;
    }
    // The search runs in tab order but compares tree positions, so with mixed tab indices it need
    // not give the nearest stop in the tree.
    if (backwards) {
      for (std::size_t k = count; k-- > 0;) {
        if (stops[k].node < *focused_node) return stops[k].handle;
      }
    } else {
      for (const TabStop& s : stops) {
        if (s.node > *focused_node) return s.handle;
      }
    }
  }
  return backwards ? stops.back().handle : stops.front().handle;
}

std::optional<FocusHandle> stop_out_from_under(const Frame& frame, std::size_t focused_node) {
  const FrameNode& n = frame.nodes[focused_node];
  const Element::Extras* x = n.extras();
  if (!x || !x->tab_index || !drawn(n)) return std::nullopt;
  // Judged where the node shows now, unlike in tab_order, which judges it after scrolling.
  const Rect shown = visible(n, n.rect);
  if (!has_area(shown)) return std::nullopt;
  for (std::size_t o = 0; o < frame.nodes.size(); ++o) {
    const FrameNode& cover = frame.nodes[o];
    const Element::Extras* c = cover.extras();
    if (!c || !(c->occluding || c->top_layer) || !drawn(cover) || !frame.painted_before(focused_node, o) ||
        inside(frame, focused_node, o) || inside(frame, o, focused_node) ||
        !has_area(shown.intersected(visible(cover, cover.rect)))) {
      continue;
    }
    for (const TabStop& s : tab_order(frame)) {
      if (inside(frame, s.node, o)) return s.handle;
    }
    // The covered node may still be in the tab order, if scrolling would bring it clear;
    // next_tab_stop handles it whether listed or not.
    return next_tab_stop(frame, focused_node, false);
  }
  return std::nullopt;
}

Reveal reveal(const Frame& frame, std::size_t node) {
  Reveal out{{}, frame.nodes[node].rect};
  // The scrollers around a top layer do not clip it: they need not move.
  for (std::size_t c = node, i = frame.nodes[c].parent; i != kNoNode && !frame.nodes[c].starts_layer();
       c = i, i = frame.nodes[i].parent) {
    const FrameNode& around = frame.nodes[i];
    if (!around.scroll) continue;
    const ScrollHandle& handle = *around.scroll;
    const Rect view = handle.bounds();
    const Element::Extras* x = around.extras();
    const Edges margin = x ? x->reveal_margin : Edges{};
    const Point before = handle.offset();
    // Clamping to the scroll range can leave the node short of the place asked for, so the move is
    // taken from the clamped offset.
    const Point after = handle.clamped(
        {before.x + reveal_shift(out.rect.x, out.rect.right(), view.x, view.right(), margin.left, margin.right),
         before.y + reveal_shift(out.rect.y, out.rect.bottom(), view.y, view.bottom(), margin.top, margin.bottom)});
    if (after == before) continue;
    out.offsets.emplace_back(handle, after);
    // The outer scrollers see the node where this one moved it.
    out.rect.x += after.x - before.x;
    out.rect.y += after.y - before.y;
  }
  return out;
}

}  // namespace tandor::ui
