#pragma once
// Handles that outlive a frame: focus handles and scroll handles. Views keep them in their model
// and put them on elements each frame; copies share one underlying state.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/ui/geometry.hpp"

namespace tandor::ui {

class FocusHandle {
 public:
  FocusHandle();
  std::uint64_t id() const { return state_->id; }
  friend bool operator==(const FocusHandle& a, const FocusHandle& b) { return a.state_ == b.state_; }

 private:
  friend class WeakFocusHandle;
  struct State {
    std::uint64_t id;
  };
  explicit FocusHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// What the window keeps of the focused handle: focus ends when the last FocusHandle goes.
class WeakFocusHandle {
 public:
  WeakFocusHandle() = default;
  explicit WeakFocusHandle(const FocusHandle& h) : state_(h.state_) {}
  std::optional<FocusHandle> lock() const {
    if (auto s = state_.lock()) return FocusHandle(std::move(s));
    return std::nullopt;
  }

 private:
  std::weak_ptr<FocusHandle::State> state_;
};

// The scroll state of one scrolling element. The offset is negative when scrolled: y runs from
// -max_offset().height (the end) to 0 (the top). Bounds and maximum are those of the last layout.
class ScrollHandle {
 public:
  ScrollHandle() : state_(std::make_shared<State>()) {}

  Rect bounds() const { return state_->bounds; }
  Point offset() const { return state_->offset; }
  Size max_offset() const { return state_->max; }
  // Clamped to the range of the last layout.
  void set_offset(Point p) { state_->offset = clamped(p); }
  Point clamped(Point p) const;
  // At the next layout, scroll just enough to show child `index` of the scrolling element whole.
  void scroll_to_item(std::size_t index) { state_->pending_item = index; }

  // For the window: record a layout and take a pending request.
  void update_layout(Rect bounds, Size max);
  std::optional<std::size_t> take_pending_item();

  friend bool operator==(const ScrollHandle& a, const ScrollHandle& b) { return a.state_ == b.state_; }

 private:
  struct State {
    Rect bounds;
    Point offset;
    Size max;
    std::optional<std::size_t> pending_item;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tandor::ui
