/*
 * Keeps scroll offsets within the last layout's range and gives each new focus handle its own id.
 */
#include "platform/ui/handles.hpp"

#include <algorithm>
#include <atomic>

namespace tandor::ui {

FocusHandle::FocusHandle() {
  static std::atomic<std::uint64_t> next{1};
  state_ = std::make_shared<State>(State{next++});
}

Point ScrollHandle::clamped(Point p) const {
  return {std::clamp(p.x, -state_->max.width, 0.0f), std::clamp(p.y, -state_->max.height, 0.0f)};
}

void ScrollHandle::update_layout(Rect bounds, Size max) {
  state_->bounds = bounds;
  state_->max = max;
  // Clamped again after the new maximum is stored: when it shrinks from 300 to 200, an offset of
  // -300 becomes -200.
  set_offset(state_->offset);
}

std::optional<std::size_t> ScrollHandle::take_pending_item() {
  auto item = state_->pending_item;
  state_->pending_item.reset();
  return item;
}

}  // namespace tandor::ui
