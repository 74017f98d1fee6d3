#pragma once
// Node indices by element key, for the frame that follows: an open-addressed table over a
// frame's keys, rebuilt in place once per layout.

#include <cstddef>
#include <vector>

#include "platform/ui/element_key.hpp"

namespace tandor::ui {

class KeyIndex {
 public:
  void build(const std::vector<ElementKey>& keys);
  // The first node with the key, or kNoNode.
  std::size_t find(ElementKey key, const std::vector<ElementKey>& keys) const;

 private:
  std::vector<std::size_t> slots_;
  std::size_t mask_ = 0;
};

}  // namespace tandor::ui
