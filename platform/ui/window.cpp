#include "platform/ui/window.hpp"

#include <algorithm>

#include "platform/ui/focus.hpp"
#include "platform/ui/pixel_math.hpp"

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
  animation_due_ = false;
  const bool had_preview = preview_.has_value();
  const TreeChange change = update_tree();
  bool whole = size_layers();
  if (find_live_node(change.rebuilt)) whole = true;
  if (had_preview || preview_) whole = true;
  bool live_changed = mark_changes(change, whole);
  if (take_repaint_requests()) live_changed = true;
  const QRegion region = paint_changes(whole, live_changed);
  end_caches_frame(change.rebuilt);
  ask_next_frame();
  if (change.rebuilt || change.moved) settle_after_layout();
  return region;
}

Window::TreeChange Window::update_tree() {
  const Clock::MonotonicTime now = clock_.monotonic_now();
  TreeChange change;
  if (rebuild_wanted_) {
    change.rebuilt = true;
    rebuild(now);
    forget_focus_outside_tree();
  } else if (frame_.animating) {
    change.moved = restyle_frame(
        frame_, FrameInputs{interaction_, animations_, states_, text_, now, frame_number_, size_, {}}, restyled_);
    change.restyled = true;
  }
  if (change.rebuilt || change.moved) move_focus_out_from_under();
  return change;
}

bool Window::size_layers() {
  const bool made = make_layers();
  const bool asked = repaint_all_;
  repaint_all_ = false;
  return made || asked;
}

bool Window::find_live_node(bool rebuilt) {
  // Looked for again only in a new tree or for a new element: a tree has thousands of nodes.
  const std::size_t live = rebuilt || live_key_ != live_key_found_ ? live_node() : live_node_;
  live_key_found_ = live_key_;
  const bool came_or_went = (live == kNoNode) != (live_node_ == kNoNode);
  live_node_ = live;
  return came_or_went;
}

bool Window::mark_changes(const TreeChange& change, bool whole) {
  damage_.clear();
  bool live_changed = whole;
  // The live layer holds what lies below the live element with it painted on: where that changes,
  // the element is painted again whole. A new tree or layout counts as changing it anywhere.
  below_changed_ = below_changed_under_live_ = whole || change.rebuilt || change.moved;
  if (change.rebuilt || change.moved) {
    // Canvas and custom elements paint as they please: a new tree counts them as changed.
    ++volatile_serial_;
    mark_nodes(frame_, 0, frame_.nodes.size(), volatile_serial_, next_marks_);
    diff_marks(marks_, next_marks_, mark_diff_, damage_);
    marks_.swap(next_marks_);
    live_changed = live_changed || live_node_ != kNoNode;
  } else if (change.restyled) {
    for (std::size_t i : restyled_) live_changed = remark_subtree(i) || live_changed;
  }
  return live_changed;
}

bool Window::take_repaint_requests() {
  const std::size_t live = live_node_;
  bool live_changed = false;
  for (ElementKey key : repaints_) {
    if (key == live_key_ && live != kNoNode) {
      live_changed = true;
      continue;
    }
    for (std::size_t i = 0; i < frame_.nodes.size(); ++i) {
      if (frame_.nodes[i].key != key) continue;
      if (i == live) {
        live_changed = true;
      } else {
        damage_.push_back(marks_[i].box);
        if (live == kNoNode || frame_.painted_before(i, live)) note_below_change(marks_[i].box);
      }
    }
  }
  repaints_.clear();
  return live_changed;
}

QRegion Window::paint_changes(bool whole, bool live_changed) {
  const QRect everywhere(QPoint(0, 0), below_.size());
  const QRegion layers = whole ? QRegion(everywhere) : damage_region();
  QRect live_area;
  bool live_kept = false;
  if (live_node_ != kNoNode && (live_changed || below_changed_under_live_)) {
    // Where the live element was and is: both are painted again.
    const QRect now_at = device_rect(marks_[live_node_].box, scale_).intersected(everywhere);
    live_area = now_at.united(live_box_);
    live_kept = !below_changed_under_live_ && now_at == live_box_;
    live_box_ = now_at;
  }
  const QRegion live_shown = paint_layers(layers, live_area, live_kept);
  return live_shown.isEmpty() ? layers : layers + live_shown;
}

void Window::end_caches_frame(bool rebuilt) {
  if (rebuilt) {
    animations_.forget_unseen(frame_number_);
    states_.forget_unseen(frame_number_);
    drop_listeners_of_gone_painters();
  }
  text_.end_frame();
  shadows_.end_frame();
  pictures_.end_frame();
}

void Window::ask_next_frame() {
  if (frame_.every_refresh || (preview_ && preview_->animating))
    host_.request_update();
  else
    pace_animations();
}

void Window::settle_after_layout() {
  if (after_layout_) after_layout_(*this);
  // Layout may have moved other elements under a still pointer.
  update_hover(pointer_);
}

void Window::pace_animations() {
  if (animation_timer_) timers_.cancel(*animation_timer_);
  animation_timer_.reset();
  if (!frame_.next_animation) return;
  Clock::MonotonicTime due = *frame_.next_animation;
  // A step waits for another timer due within two refreshes, so that the two make one frame: a
  // live pulse then takes the ambient field's frames instead of adding its own between them.
  if (auto later = timers_.next_due_from(due); later && *later - due <= 2 * host_.refresh_interval()) due = *later;
  animation_timer_ = timers_.schedule(due, [this] {
    animation_timer_.reset();
    animation_due_ = true;
    host_.request_update();
  });
  host_.wake_at(*timers_.next_due());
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
  rendering_ = true;
  Element root = render_(*this);
  rendering_ = false;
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

std::size_t Window::live_node() const {
  if (live_key_ == 0) return kNoNode;
  for (std::size_t i = 0; i < frame_.nodes.size(); ++i) {
    // One in a top layer gets no layers of its own: it is painted with everything else.
    const FrameNode& n = frame_.nodes[i];
    if (n.key == live_key_) return n.element->kind() == Element::Kind::Custom && n.layer == 0 ? i : kNoNode;
  }
  return kNoNode;
}

bool Window::remark_subtree(std::size_t root) {
  const std::size_t end = frame_.nodes[root].end;
  next_marks_.assign(marks_.begin() + static_cast<std::ptrdiff_t>(root), marks_.begin() + static_cast<std::ptrdiff_t>(end));
  mark_nodes(frame_, root, end, volatile_serial_, marks_);
  bool live_changed = false;
  for (std::size_t k = root; k < end; ++k) {
    const PaintMark& before = next_marks_[k - root];
    if (before.digest == marks_[k].digest) continue;
    if (k == live_node_) live_changed = true;
    damage_.push_back(before.box);
    damage_.push_back(marks_[k].box);
    if (live_node_ == kNoNode || frame_.painted_before(k, live_node_)) {
      note_below_change(before.box);
      note_below_change(marks_[k].box);
    }
  }
  return live_changed;
}

void Window::note_below_change(const Rect& box) {
  below_changed_ = true;
  if (device_rect(box, scale_).intersects(live_box_)) below_changed_under_live_ = true;
}

QRegion Window::damage_region() const {
  const QRect everywhere(QPoint(0, 0), below_.size());
  QRegion region;
  QRect bounds;
  std::size_t count = 0;
  for (const Rect& r : damage_) {
    const QRect d = device_rect(r, scale_).intersected(everywhere);
    if (d.isEmpty()) continue;
    bounds |= d;
    // Many small changes are painted as the one box around them: a region of hundreds of
    // rectangles costs more to clip with than the pixels it saves.
    if (++count <= 48) region += d;
  }
  return count <= 48 ? region : QRegion(bounds);
}

bool Window::make_layers() {
  const QSize device(static_cast<int>(size_.width * scale_), static_cast<int>(size_.height * scale_));
  if (below_.size() == device && layer_scale_ == scale_) return false;
  layer_scale_ = scale_;
  for (QImage* layer : {&below_, &live_, &above_}) {
    *layer = QImage(device, QImage::Format_ARGB32_Premultiplied);
    layer->fill(Qt::transparent);
  }
  cover_.reset(device);
  live_box_ = {};
  return true;
}

QRegion Window::paint_layers(const QRegion& region, QRect live_area, bool live_kept) {
  // One rectangle at a time under a plain rectangular clip: under a clip of many rectangles Qt
  // fills by a slow path spread over its worker threads.
  auto paint = [this](QImage& layer, const QRegion& where, Layer which, Frame* also) {
    if (where.isEmpty()) return;
    QPainter p(&layer);
    for (const QRect& r : where) {
      p.save();
      p.setClipRect(r);
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.fillRect(r, Qt::transparent);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      if (scale_ != 1) p.scale(scale_, scale_);
      const QRegion one(r);
      painter_.paint(p, frame_, *this, states_, frame_number_, scale_, PaintPass{which, live_node_, &one});
      if (also) painter_.paint(p, *also, *this, states_, frame_number_, scale_);
      p.restore();
    }
  };
  Frame* preview = preview_ ? &*preview_ : nullptr;
  if (live_node_ == kNoNode) {
    paint(below_, region, Layer::All, preview);
    return {};
  }
  // Where only what lies above changed, what lies below is as it was.
  if (below_changed_) paint(below_, region, Layer::Below, nullptr);
  paint(above_, region, Layer::Above, preview);
  // Under opaque content the live element is neither painted nor shown, so what it left there
  // is stale: where that content goes, it paints its whole box again, as it looks now.
  const QRect lost = cover_.measure(above_, region);
  if (!lost.isEmpty()) {
    live_area |= lost | live_box_;
    live_kept = false;
  }
  if (live_area.isEmpty()) return {};
  const QRegion shows = cover_.uncovered(live_area);
  if (shows.isEmpty()) return {};
  QPainter p(&live_);
  LiveRepaint repaint(live_, below_, shows, live_kept);
  // One paint under the box around it all: the element skips what the cover hides itself, and
  // what it draws there anyway cannot show.
  p.setClipRect(shows.boundingRect());
  if (scale_ != 1) p.scale(scale_, scale_);
  painter_.paint(p, frame_, *this, states_, frame_number_, scale_,
                 PaintPass{Layer::Live, live_node_, &shows, &cover_, &repaint});
  repaint.settle();
  live_painted_ = clock_.monotonic_now();
  return repaint.taken() ? cover_.shown(repaint.cleared()) : shows;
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

namespace {

bool takes_pixels_directly(const QImage& target) {
  return target.format() == QImage::Format_RGB32 || target.format() == QImage::Format_ARGB32_Premultiplied;
}

}  // namespace

// The layers are laid together here, not by a painter: one pass over each line instead of a copy
// and a blend, and none of a painter's start for each rectangle.
void Window::present(QImage& target, const QRegion& region) const {
  if (!takes_pixels_directly(target)) {
    // Any other window surface gets the lines in a picture of its own, drawn as one.
    QImage lines(below_.size(), QImage::Format_ARGB32_Premultiplied);
    present(lines, region);
    QPainter painter(&target);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // The painter works in the target's logical pixels; the region is in its device pixels.
    const qreal s = target.devicePixelRatio();
    for (const QRect& r : region)
      painter.drawImage(QRectF(r.x() / s, r.y() / s, r.width() / s, r.height() / s), lines, QRectF(r));
    return;
  }
  const std::uint32_t fill = target.format() == QImage::Format_RGB32 ? 0xff000000u : 0;
  const QRect bounds = QRect(QPoint(0, 0), below_.size()) & target.rect();
  const bool live = live_node_ != kNoNode;
  uchar* out_bits = target.bits();
  const qsizetype out_stride = target.bytesPerLine();
  auto line_of = [](const QImage& image, int y) {
    return reinterpret_cast<const std::uint32_t*>(image.constBits() + y * image.bytesPerLine());
  };
  auto show = [&](const QImage& under, int y, int left, int right) {
    if (right < left) return;
    auto* out = reinterpret_cast<std::uint32_t*>(out_bits + y * out_stride) + left;
    compose_line(out, line_of(under, y) + left, live ? line_of(above_, y) + left : nullptr, right - left + 1, fill);
  };
  for (const QRect& asked : region) {
    const QRect r = asked & bounds;
    // In its box the live layer holds what lies below with the live element on it.
    const QRect inside = live ? r & live_box_ : QRect();
    for (int y = r.top(); y <= r.bottom(); ++y) {
      if (inside.isEmpty() || y < inside.top() || y > inside.bottom()) {
        show(below_, y, r.left(), r.right());
        continue;
      }
      show(below_, y, r.left(), inside.left() - 1);
      show(live_, y, inside.left(), inside.right());
      show(below_, y, inside.right() + 1, r.right());
    }
  }
}

QImage Window::repaint_everything() {
  const QRect everywhere(QPoint(0, 0), below_.size());
  // The live element paints on its own time, and painting it at another moment would move it on.
  // When it last painted at this same instant, it is painted again whole over what lies below it
  // now, and shows what it showed; else its layer is kept.
  const bool live_now = live_node_ != kNoNode && live_painted_ == clock_.monotonic_now();
  below_changed_ = true;
  paint_layers(QRegion(everywhere), live_now ? live_box_ : QRect(), false);
  return picture();
}

void Window::repaint_all() {
  repaint_all_ = true;
  host_.request_update();
}

void Window::paint(QImage& target) {
  rebuild_wanted_ = true;
  present(target, prepare_frame());
}

QImage Window::render() {
  rebuild_wanted_ = true;
  prepare_frame();
  return picture();
}

QImage Window::picture() const {
  QImage image(below_.size(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale_);
  present(image, QRegion(QRect(QPoint(0, 0), below_.size())));
  return image;
}

void Window::request_redraw() {
  rebuild_wanted_ = true;
  host_.request_update();
}

void Window::request_animation_frame() { request_redraw(); }

void Window::request_repaint(ElementKey element) {
  // The first element to paint itself again on its own gets a layer of its own.
  if (live_key_ == 0 || live_node_ == kNoNode) live_key_ = element;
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

void Window::forget_focus_outside_tree() {
  const std::optional<FocusHandle> lost = focused_.lock();
  if (!lost || focused_node()) return;
  focused_ = WeakFocusHandle();
  // The cover the focus was moved onto went (a notice dismissed or timed out): the stop it
  // covered takes the focus back, if it is still there and clear.
  const std::optional<FocusHandle> moved_to = covered_.moved_to.lock();
  if (const std::optional<FocusHandle> back = covered_.stop.lock(); back && moved_to && *moved_to == *lost) {
    focused_ = WeakFocusHandle(*back);
    if (const std::optional<std::size_t> node = focused_node(); !node || stop_out_from_under(frame_, *node))
      focused_ = WeakFocusHandle();
  }
  covered_ = {};
  request_redraw();
}

void Window::move_focus_out_from_under() {
  const std::optional<std::size_t> node = focused_node();
  if (!node) return;
  const std::optional<FocusHandle> to = stop_out_from_under(frame_, *node);
  if (!to) return;
  covered_ = {WeakFocusHandle(*frame_.nodes[*node].focus), WeakFocusHandle(*to)};
  focus(*to);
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

void Window::scroll_into_view(std::size_t node) {
  for (auto& [handle, offset] : reveal(frame_, node).offsets) handle.set_offset(offset);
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
