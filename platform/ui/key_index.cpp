#include "platform/ui/key_index.hpp"

#include "platform/ui/frame.hpp"

namespace tandor::ui {

void KeyIndex::build(const std::vector<ElementKey>& keys) {
  std::size_t capacity = 16;
  while (capacity < 2 * keys.size()) capacity <<= 1;
  slots_.assign(capacity, kNoNode);
  mask_ = capacity - 1;
  // Keys are well mixed in every bit, so their low bits index the table.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::size_t h = keys[i] & mask_;
    while (slots_[h] != kNoNode) h = (h + 1) & mask_;
    slots_[h] = i;
  }
}

std::size_t KeyIndex::find(ElementKey key, const std::vector<ElementKey>& keys) const {
  if (slots_.empty()) return kNoNode;
  for (std::size_t h = key & mask_; slots_[h] != kNoNode; h = (h + 1) & mask_) {
    if (keys[slots_[h]] == key) return slots_[h];
  }
  return kNoNode;
}

}  // namespace tandor::ui
