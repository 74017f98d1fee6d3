#pragma once
// Per-element state kept between frames under a key: custom elements' own state, automatic
// focus handles of tab stops, scroll positions of untracked scrolling elements, and whatever a
// view keeps with `Window::state`. A key not used in a frame is dropped after it.

#include <any>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/ui/element_key.hpp"

namespace tandor::ui {

class ElementStates {
 public:
  std::any& get(ElementKey key, std::uint64_t frame) {
    Entry& e = entries_[key];
    e.seen = frame;
    return e.value;
  }
  void forget_unseen(std::uint64_t frame) {
    std::erase_if(entries_, [frame](const auto& kv) { return kv.second.seen < frame; });
  }

 private:
  struct Entry {
    std::any value;
    std::uint64_t seen = 0;
  };
  std::unordered_map<ElementKey, Entry> entries_;
};

}  // namespace tandor::ui
