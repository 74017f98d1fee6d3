#pragma once

// What a drawn frame holds under one element, for view tests.

#include <string>
#include <vector>

#include "platform/ui/frame.hpp"

namespace tandor::tray::testing {

// The nodes inside the element with this id, itself included, in order; none without it.
inline std::vector<const ui::FrameNode*> frame_nodes_under(const ui::Frame& frame, const std::string& id) {
  const std::size_t top = frame.find(id);
  std::vector<const ui::FrameNode*> found;
  for (std::size_t i = 0; top != ui::kNoNode && i < frame.nodes.size(); ++i) {
    std::size_t up = i;
    while (up != ui::kNoNode && up != top) up = frame.nodes[up].parent;
    if (up == top) found.push_back(&frame.nodes[i]);
  }
  return found;
}

// The texts drawn inside the element with this id, in order.
inline std::vector<std::string> frame_texts_under(const ui::Frame& frame, const std::string& id) {
  std::vector<std::string> found;
  for (const ui::FrameNode* node : frame_nodes_under(frame, id))
    if (node->element->kind() == ui::Element::Kind::Text) found.push_back(node->element->text_content());
  return found;
}

}  // namespace tandor::tray::testing
