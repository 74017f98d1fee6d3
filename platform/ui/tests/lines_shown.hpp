#pragma once
// What a test reads back of a drawn text: the lines an element shows of its text, its own or the
// texts inside it, in order, wrapped or cut as the painter lays them out.

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/frame.hpp"
#include "platform/ui/text_cache.hpp"

namespace tandor::ui::test {

inline std::vector<std::string> lines_shown(const Frame& frame, std::string_view element_id) {
  TextCache text;
  std::vector<std::string> lines;
  const std::size_t top = frame.find(element_id);
  for (std::size_t i = top; top != kNoNode && i < frame.nodes[top].end; ++i) {
    const FrameNode& n = frame.nodes[i];
    if (n.element->kind() != Element::Kind::Text) continue;
    for (const ShapedLine& line : text.shape(n.text, n.element->text_content(), content_box(n).width).lines) {
      lines.push_back(line.text);
    }
  }
  return lines;
}

}  // namespace tandor::ui::test
