#include "platform/ui/window.hpp"

#include <algorithm>

#include "platform/ui/focus.hpp"

namespace tandor::ui {

Window::Window(WindowHost& host, const Clock& clock, RenderFn render)
    : host_(host), clock_(clock), render_(std::move(render)) {}

void Window::resize(Size logical, float scale_factor) {
  size_ = logical;
  scale_ = scale_factor;
  request_redraw();
}

QRegion Window::prepare_frame() {
  ++frame_number_;
  const Clock::MonotonicTime now = clock_.monotonic_now();
  const bool rebuilt = rebuild_wanted_;
  bool moved = false;
  if (rebuilt) {
    rebuild(now);
  } else if (frame_.animating) {
    moved = restyle_frame(frame_, FrameInputs{interaction_, animations_, states_, text_, now, frame_number_, size_, {}});
  }
  repaints_.clear();
  paint_picture();
  if (rebuilt) {
    animations_.forget_unseen(frame_number_);
    states_.forget_unseen(frame_number_);
    drop_listeners_of_gone_painters();
  }
  text_.end_frame();
  shadows_.end_frame();
  if (frame_.animating || (preview_ && preview_->animating)) host_.request_update();
  if (rebuilt || moved) {
    if (after_layout_) after_layout_(*this);
    // Layout may have moved other elements under a still pointer.
    update_hover(pointer_);
  }
  return QRegion(picture_.rect());
}

void Window::rebuild(Clock::MonotonicTime now) {
  rebuild_wanted_ = false;
  ++trees_built_;
  std::erase_if(window_keys_, [](const auto& l) { return l.owner == 0; });
  std::erase_if(window_mouse_down_, [](const auto& l) { return l.owner == 0; });
  std::erase_if(window_mouse_up_, [](const auto& l) { return l.owner == 0; });
  std::erase_if(window_mouse_move_, [](const auto& l) { return l.owner == 0; });
  interaction_.focused = focused_.lock();
  interaction_.drag = drag_ ? &drag_->payload : nullptr;
  Element root = render_(*this);
  frame_ = build_frame(std::move(root), FrameInputs{interaction_, animations_, states_, text_, now, frame_number_, size_, {}},
                       std::move(frame_));
  preview_.reset();
  if (drag_) {
    // The preview follows the pointer above everything, and takes no input.
    Element layer = div().size_full().child(drag_->preview(*this).absolute().left(px(pointer_.x)).top(px(pointer_.y)));
    static const Interaction none;
    preview_ = build_frame(std::move(layer), FrameInputs{none, animations_, states_, text_, now, frame_number_, size_, {}});
  }
}

void Window::paint_picture() {
  const QSize device(static_cast<int>(size_.width * scale_), static_cast<int>(size_.height * scale_));
  if (picture_.size() != device || picture_.devicePixelRatio() != scale_) {
    picture_ = QImage(device, QImage::Format_ARGB32_Premultiplied);
    picture_.setDevicePixelRatio(scale_);
  }
  picture_.fill(Qt::transparent);
  QPainter painter(&picture_);
  painter_.paint(painter, frame_, *this, states_, frame_number_, scale_);
  if (preview_) painter_.paint(painter, *preview_, *this, states_, frame_number_, scale_);
}

void Window::painting(ElementKey owner) {
  painting_ = owner;
  if (owner == 0) return;
  auto theirs = [owner](const auto& l) { return l.owner == owner; };
  std::erase_if(window_keys_, theirs);
  std::erase_if(window_mouse_down_, theirs);
  std::erase_if(window_mouse_up_, theirs);
  std::erase_if(window_mouse_move_, theirs);
}

void Window::drop_listeners_of_gone_painters() {
  auto gone = [this](const auto& l) {
    if (l.owner == 0) return false;
    return std::none_of(frame_.nodes.begin(), frame_.nodes.end(), [&](const FrameNode& n) { return n.key == l.owner; });
  };
  std::erase_if(window_keys_, gone);
  std::erase_if(window_mouse_down_, gone);
  std::erase_if(window_mouse_up_, gone);
  std::erase_if(window_mouse_move_, gone);
}

void Window::present(QPainter& painter, const QRegion& region) const {
  painter.save();
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  const qreal s = scale_;
  for (const QRect& r : region) {
    painter.drawImage(QRectF(r.x() / s, r.y() / s, r.width() / s, r.height() / s), picture_, QRectF(r));
  }
  painter.restore();
}

void Window::paint(QPainter& painter) {
  rebuild_wanted_ = true;
  present(painter, prepare_frame());
}

QImage Window::render() {
  rebuild_wanted_ = true;
  prepare_frame();
  return picture_.copy();
}

void Window::request_redraw() {
  rebuild_wanted_ = true;
  host_.request_update();
}

void Window::request_animation_frame() { request_redraw(); }

void Window::request_repaint(ElementKey element) {
  if (std::find(repaints_.begin(), repaints_.end(), element) == repaints_.end()) repaints_.push_back(element);
  host_.request_update();
}

void Window::set_active(bool active) {
  if (active_ == active) return;
  active_ = active;
  request_redraw();
}

bool Window::should_close() { return should_close_ ? should_close_(*this) : true; }

void Window::focus(const FocusHandle& handle) {
  focused_ = WeakFocusHandle(handle);
  request_redraw();
}

void Window::blur() {
  focused_ = WeakFocusHandle();
  request_redraw();
}

bool Window::is_focused(const FocusHandle& handle) const {
  auto f = focused_.lock();
  return f && *f == handle;
}

std::optional<std::size_t> Window::focused_node() const {
  auto f = focused_.lock();
  if (!f) return std::nullopt;
  for (std::size_t i = 0; i < frame_.nodes.size(); ++i) {
    if (frame_.nodes[i].focus && *frame_.nodes[i].focus == *f) return i;
  }
  return std::nullopt;
}

void Window::focus_next() { focus_stop(next_tab_stop(frame_, focused_node(), false)); }

void Window::focus_prev() { focus_stop(next_tab_stop(frame_, focused_node(), true)); }

void Window::focus_stop(const std::optional<FocusHandle>& stop) {
  if (!stop) return;
  focus(*stop);
  if (auto node = focused_node()) scroll_into_view(*node);
}

namespace {

// How far content must move along one axis to show [start, end) inside [view_start, view_end):
// its start first when it is longer than the view.
float reveal_shift(float start, float end, float view_start, float view_end) {
  if (start < view_start || end - start > view_end - view_start) return view_start - start;
  if (end > view_end) return view_end - end;
  return 0;
}

}  // namespace

void Window::scroll_into_view(std::size_t node) {
  Rect shown = frame_.nodes[node].rect;
  for (std::size_t i = frame_.nodes[node].parent; i != kNoNode; i = frame_.nodes[i].parent) {
    const FrameNode& around = frame_.nodes[i];
    if (!around.scroll) continue;
    ScrollHandle handle = *around.scroll;
    const Rect view = handle.bounds();
    const Point before = handle.offset();
    handle.set_offset({before.x + reveal_shift(shown.x, shown.right(), view.x, view.right()),
                       before.y + reveal_shift(shown.y, shown.bottom(), view.y, view.bottom())});
    // The outer scrollers see the element where this one moved it.
    shown.x += handle.offset().x - before.x;
    shown.y += handle.offset().y - before.y;
  }
  request_redraw();
}

TimerQueue::Id Window::after(std::chrono::nanoseconds delay, std::function<void(Window&)> fn) {
  auto due = clock_.monotonic_now() + std::chrono::duration_cast<Clock::MonotonicTime::duration>(delay);
  TimerQueue::Id id = timers_.schedule(due, [this, fn = std::move(fn)] { fn(*this); });
  host_.wake_at(*timers_.next_due());
  return id;
}

void Window::cancel_timer(TimerQueue::Id id) { timers_.cancel(id); }

void Window::run_timers() {
  timers_.run_due(clock_.monotonic_now());
  if (auto due = timers_.next_due()) host_.wake_at(*due);
}

std::optional<Rect> Window::bounds_of(std::string_view element_id) const {
  std::size_t i = frame_.find(element_id);
  if (i == kNoNode) return std::nullopt;
  return frame_.nodes[i].rect;
}

}  // namespace tandor::ui
