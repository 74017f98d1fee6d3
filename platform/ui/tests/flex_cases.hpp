#pragma once
// Layout cases shared by the solver's tests: each a tree of layout styles, some leaves with a
// fixed content size. The browser comparison writes the same trees as HTML.

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/flex.hpp"

namespace tandor::ui::test {

struct CaseNode {
  LayoutStyle style;
  std::optional<Size> content;  // a leaf's content size
  std::vector<CaseNode> children;
};

struct FlexCase {
  std::string name;
  Size viewport;
  CaseNode root;
};

std::vector<FlexCase> flex_cases();

// The case as solver input, and its boxes relative to the root's border box.
std::vector<LayoutNode> to_layout_nodes(const CaseNode& root);
std::vector<Rect> solve_case(const FlexCase& c);

}  // namespace tandor::ui::test
