#include "platform/ui/focus.hpp"

#include <algorithm>

namespace tandor::ui {

std::vector<TabStop> tab_order(const Frame& frame) {
  std::vector<TabStop> stops;
  for (std::size_t i = 0; i < frame.nodes.size(); ++i) {
    const FrameNode& n = frame.nodes[i];
    const Element::Extras* x = n.extras();
    if (x && x->tab_index && n.focus && n.element->style_ref().layout.display != Display::None) {
      stops.push_back({*x->tab_index, i, *n.focus});
    }
  }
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
      return stops[backwards ? (k + count - 1) % count : (k + 1) % count].handle;
    }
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

}  // namespace tandor::ui
