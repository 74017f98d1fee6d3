#pragma once
// Progress of named animations, kept by key from the frame that first draws them. A key that a
// frame does not draw is forgotten, so the animation plays again when its element comes back.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/clock.hpp"
#include "platform/ui/element.hpp"
#include "platform/ui/element_key.hpp"

namespace tandor::ui {

struct AnimationProgress {
  float t = 1;          // eased progress
  bool running = false; // wants another frame
  std::optional<Clock::MonotonicTime> next;  // or wants one then: when the value next shows a change
};

class AnimationStore {
 public:
  AnimationProgress progress(ElementKey key, const Animation& animation, Clock::MonotonicTime now,
                             std::uint64_t frame);
  void forget_unseen(std::uint64_t frame);

 private:
  struct Entry {
    Clock::MonotonicTime started;
    std::uint64_t seen;
  };
  std::unordered_map<ElementKey, Entry> entries_;
};

}  // namespace tandor::ui
