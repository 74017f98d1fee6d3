#include "platform/ui/window.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  animation_due_ = false;
  const bool had_preview = preview_.has_value();
  bool moved = false, restyled = false;
  if (rebuilt) {
    rebuild(now);
    forget_focus_outside_tree();
  } else if (frame_.animating) {
    moved = restyle_frame(frame_, FrameInputs{interaction_, animations_, states_, text_, now, frame_number_, size_, {}},
                          restyled_);
    restyled = true;
  }
  bool whole = make_layers() || repaint_all_;
  repaint_all_ = false;
  // Looked for again only in a new tree or for a new element: a tree has thousands of nodes.
  const std::size_t live = rebuilt || live_key_ != live_key_found_ ? live_node() : live_node_;
  live_key_found_ = live_key_;
  if ((live == kNoNode) != (live_node_ == kNoNode)) whole = true;
  live_node_ = live;

  if (had_preview || preview_) whole = true;

  damage_.clear();
  bool live_changed = whole;
  // The live layer holds what lies below the live element with it painted on: where that changes,
  // the element is painted again whole. A new tree or layout counts as changing it anywhere.
  below_changed_ = below_changed_under_live_ = whole || rebuilt || moved;
  if (rebuilt || moved) {
    // Canvas and custom elements paint as they please: a new tree counts them as changed.
    ++volatile_serial_;
    mark_nodes(frame_, 0, frame_.nodes.size(), volatile_serial_, next_marks_);
    diff_marks(marks_, next_marks_, mark_diff_, damage_);
    marks_.swap(next_marks_);
    live_changed = live_changed || live != kNoNode;
  } else if (restyled) {
    for (std::size_t i : restyled_) live_changed = remark_subtree(i) || live_changed;
  }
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
        if (i < live) note_below_change(marks_[i].box);
      }
    }
  }
  repaints_.clear();

  const QRect everywhere(QPoint(0, 0), below_.size());
  const QRegion layers = whole ? QRegion(everywhere) : damage_region();
  QRect live_area;
  bool live_kept = false;
  if (live != kNoNode && (live_changed || below_changed_under_live_)) {
    // Where the live element was and is: both are painted again.
    const QRect now_at = device_rect(marks_[live].box, scale_).intersected(everywhere);
    live_area = now_at.united(live_box_);
    live_kept = !below_changed_under_live_ && now_at == live_box_;
    live_box_ = now_at;
  }
  const QRegion live_shown = paint_layers(layers, live_area, live_kept);
  const QRegion region = live_shown.isEmpty() ? layers : layers + live_shown;

  if (rebuilt) {
    animations_.forget_unseen(frame_number_);
    states_.forget_unseen(frame_number_);
    drop_listeners_of_gone_painters();
  }
  text_.end_frame();
  shadows_.end_frame();
  pictures_.end_frame();
  if (frame_.every_refresh || (preview_ && preview_->animating))
    host_.request_update();
  else
    pace_animations();
  if (rebuilt || moved) {
    if (after_layout_) after_layout_(*this);
    // Layout may have moved other elements under a still pointer.
    update_hover(pointer_);
  }
  return region;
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
    if (frame_.nodes[i].key == live_key_) return frame_.nodes[i].element->kind() == Element::Kind::Custom ? i : kNoNode;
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
    if (k < live_node_) {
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

// Each channel of `x` times a/255, rounded as Qt's own blends round it, so that a picture put
// on screen here matches one Qt draws.
std::uint32_t byte_mul(std::uint32_t x, std::uint32_t a) {
  std::uint32_t t = (x & 0xff00ffu) * a;
  t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
  x = ((x >> 8) & 0xff00ffu) * a;
  x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
  return x | t;
}

#if defined(__SSE2__)
// byte_mul for four pixels at once, each by its own `a` (in both halves of its 32 bits).
__m128i byte_mul4(__m128i x, __m128i a) {
  const __m128i rb_mask = _mm_set1_epi32(0x00ff00ff), half = _mm_set1_epi16(0x80);
  __m128i rb = _mm_mullo_epi16(_mm_and_si128(x, rb_mask), a);
  __m128i ag = _mm_mullo_epi16(_mm_srli_epi16(x, 8), a);
  rb = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), half), 8);
  ag = _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), half);
  return _mm_or_si128(_mm_andnot_si128(rb_mask, ag), rb);
}
#endif

// One line of what shows: `over` (premultiplied, may be null for nothing) laid on `under`, in
// one pass. `fill` is or-ed in, for a target whose pixels must all be opaque.
void compose_line(std::uint32_t* out, const std::uint32_t* under, const std::uint32_t* over, int n,
                  std::uint32_t fill) {
  if (!over) {
    for (int i = 0; i < n; ++i) out[i] = under[i] | fill;
    return;
  }
  int i = 0;
#if defined(__SSE2__)
  // Four pixels at a time; most fours above are wholly clear or wholly opaque.
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u)), fills = _mm_set1_epi32(static_cast<int>(fill));
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi32(255);
  for (; i + 4 <= n; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(over + i));
    auto* to = reinterpret_cast<__m128i*>(out + i);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, alpha), alpha)) == 0xffff) {
      _mm_storeu_si128(to, s);
      continue;
    }
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(under + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(s, zero)) == 0xffff) {
      _mm_storeu_si128(to, _mm_or_si128(u, fills));
      continue;
    }
    __m128i a = _mm_sub_epi32(full, _mm_srli_epi32(s, 24));
    a = _mm_or_si128(a, _mm_slli_epi32(a, 16));
    _mm_storeu_si128(to, _mm_or_si128(_mm_add_epi32(s, byte_mul4(u, a)), fills));
  }
#endif
  for (; i < n; ++i) {
    const std::uint32_t s = over[i];
    if (s >= 0xff000000u) {
      out[i] = s;
    } else if (s == 0) {
      out[i] = under[i] | fill;
    } else {
      out[i] = (s + byte_mul(under[i], 255 - (s >> 24))) | fill;
    }
  }
}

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
  if (!focused_.lock() || focused_node()) return;
  focused_ = WeakFocusHandle();
  request_redraw();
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
