#pragma once
// A window of element trees: it asks its view for a tree when something it shows changed, lays
// it out and paints it, keeps the state that outlives frames (animations, hover, pressed, focus,
// scroll, element state, timers, drags) and routes input over the last frame. While only
// animations run, the last tree is styled again without asking the view, and a custom element
// can paint itself again alone. It knows nothing of Qt windows: a host shows it (NativeWindow on
// screen, OffscreenHost in tests) and decides when a frame is due.

#include <QImage>
#include <QPainter>
#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "platform/ui/animation.hpp"
#include "platform/ui/cover.hpp"
#include "platform/ui/damage.hpp"
#include "platform/ui/element.hpp"
#include "platform/ui/element_states.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/host.hpp"
#include "platform/ui/painter.hpp"
#include "platform/ui/shadow_cache.hpp"
#include "platform/ui/text_cache.hpp"
#include "platform/ui/timers.hpp"

namespace tandor::ui {

using RenderFn = std::function<Element(Window&)>;

class Window {
 public:
  Window(WindowHost& host, const Clock& clock, RenderFn render);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The host's side.
  void resize(Size logical, float scale_factor);
  // Makes the frame that is due: asks the view again after a redraw request, styles the last
  // tree again while animations run, paints what changed. Returns the region that changed, in
  // device pixels (empty when nothing did).
  QRegion prepare_frame();
  // Puts the prepared picture of `region` (device pixels) into `target` at its origin.
  void present(QImage& target, const QRegion& region) const;
  // A whole frame, the view asked again, into `target` (benchmarks, tests).
  void paint(QImage& target);
  // The next frame paints the whole window, as after a resize.
  void repaint_all();
  // One whole frame, the view asked again, into an image of the window's size in device pixels.
  QImage render();
  // The window as the frames so far left it, in device pixels.
  QImage picture() const;
  // The last frame painted again everywhere, as if nothing had been drawn before: what the frames
  // painted only where they changed must add up to. The live element keeps what it painted last.
  QImage repaint_everything();
  // How much of the live element's box the content above it hides (0 to 1), as the last frame
  // left it.
  float live_hidden() const { return live_node_ == kNoNode ? 0.0f : cover_.hidden(live_box_); }
  // Frames prepared so far, whatever made them.
  std::uint64_t frames_prepared() const { return frame_number_; }
  void set_active(bool active);
  void pointer_moved(Point p, Modifiers mods = {});
  void pointer_left();
  void mouse_pressed(Point p, MouseButton button, Modifiers mods = {});
  void mouse_released(Point p, MouseButton button, Modifiers mods = {});
  void key_pressed(KeyEvent event);
  // `delta` in logical pixels; positive y scrolls towards the top.
  void wheel(Point p, Point delta);
  void run_timers();
  // Asked when the system wants the window closed; false keeps it open.
  bool should_close();

  // The views' side.
  bool active() const { return active_; }
  Point pointer() const { return pointer_; }
  float scale_factor() const { return scale_; }
  Size size() const { return size_; }
  Clock::MonotonicTime now() const { return clock_.monotonic_now(); }
  const Clock& clock() const { return clock_; }
  // Counts the trees the view has built so far; while it renders, the number of the tree being
  // built. Frames that only restyle or repaint the last tree do not count.
  std::uint64_t tree_number() const { return trees_built_; }
  // A subtree built by `build` from what `key` names and nothing else (every input it reads,
  // spelt out). While the view renders a new tree, the last tree's subtree built under the same
  // key is handed over instead, as it was built, and `build` is not called; looks, animations and
  // handles still follow input and time, as the frame applies them.
  template <class Build>
  Element keep(std::string key, Build&& build) {
    if (rendering_) {
      if (const std::size_t node = frame_.take_kept(key); node != kNoNode) return div().kept_from(node);
    }
    return build().keep_as(std::move(key));
  }
  // Something the view shows changed: the view is asked for a new tree at the next frame.
  void request_redraw();
  // The view animates by itself (it reads the clock): asked again at the next frame.
  void request_animation_frame();
  // The custom element with this key paints again at the next frame; the tree stays.
  void request_repaint(ElementKey element);
  bool frame_requested() const {
    return rebuild_wanted_ || repaint_all_ || frame_.every_refresh || animation_due_ || !repaints_.empty();
  }
  void minimise() { host_.minimise(); }
  void close() { host_.close(); }
  void hide() { host_.hide(); }
  void set_should_close(std::function<bool(Window&)> fn) { should_close_ = std::move(fn); }
  // Runs after each frame whose tree was laid out (built anew, or moved by an animation), once
  // it is painted.
  void after_layout(std::function<void(Window&)> fn) { after_layout_ = std::move(fn); }

  void focus(const FocusHandle& handle);
  void blur();
  std::optional<FocusHandle> focused() const { return focused_.lock(); }
  bool is_focused(const FocusHandle& handle) const;
  // Tab and Shift-Tab: the next (previous) stop takes the focus and every scrolling element
  // around it scrolls just enough to show it whole, as far as it fits.
  void focus_next();
  void focus_prev();

  // Window-wide listeners, for the coming frame only: a view registers them while it renders, and
  // they last until it renders again; a canvas or custom element registers them while it paints,
  // and they last until it paints again or is gone.
  void on_key_down(Phase phase, KeyListener l) { window_keys_.push_back({phase, std::move(l), painting_}); }
  void on_mouse_down(Phase phase, MouseListener l) { window_mouse_down_.push_back({phase, std::move(l), painting_}); }
  void on_mouse_up(Phase phase, MouseListener l) { window_mouse_up_.push_back({phase, std::move(l), painting_}); }
  void on_mouse_move(Phase phase, MouseListener l) { window_mouse_move_.push_back({phase, std::move(l), painting_}); }

  // One-shot timers on the UI thread.
  TimerQueue::Id after(std::chrono::nanoseconds delay, std::function<void(Window&)> fn);
  void cancel_timer(TimerQueue::Id id);

  // State kept under `key` while frames keep asking for it.
  template <class T>
  T& state(const std::string& key) {
    std::any& slot = states_.get(key_of(key_of(0, "state"), key), frame_number_);
    if (!slot.has_value() || slot.type() != typeid(T)) slot = T{};
    return std::any_cast<T&>(slot);
  }

  bool dragging() const { return drag_.has_value(); }
  template <class T>
  const T* drag_value() const {
    if (!drag_ || drag_->payload.type != typeid(T)) return nullptr;
    return static_cast<const T*>(drag_->payload.value.get());
  }

  // The last frame's bounds of the first element with this id.
  std::optional<Rect> bounds_of(std::string_view element_id) const;
  const Frame& last_frame() const { return frame_; }

 private:
  friend class Painter;

  template <class L>
  struct WindowListener {
    Phase phase;
    L fn;
    ElementKey owner;  // the element that registered it while painting, or 0 for the view
  };
  struct ActiveDrag {
    DragPayload payload;
    std::function<Element(Window&)> preview;
  };
  struct PendingDrag {
    Point start;
    Element::DragSource source;
  };

  // The steps of a frame, in order.
  struct TreeChange {
    bool rebuilt = false;   // the view built a new tree
    bool restyled = false;  // running animations were applied again
    bool moved = false;     // and moved something
  };
  // The tree for this frame: built anew when asked, else its running animations applied again.
  TreeChange update_tree();
  // Layers of the window's size; true when everything must be painted again.
  bool size_layers();
  // Finds the live element's node; true when it came or went, which changes every layer.
  bool find_live_node(bool rebuilt);
  // Marks the nodes that may have changed and gathers in `damage_` where they differ; true when
  // the live element changed.
  bool mark_changes(const TreeChange& change, bool whole);
  // What elements asked to paint again on their own goes into `damage_`; true when the live one did.
  bool take_repaint_requests();
  // Paints the layers where they changed (everywhere when `whole`); returns where the window did.
  QRegion paint_changes(bool whole, bool live_changed);
  // What the caches and stores kept for elements not seen this frame (or this tree) goes.
  void end_caches_frame(bool rebuilt);
  // The next frame: at the next refresh while an animation changes on each, else when due.
  void ask_next_frame();
  // The view hears of the new layout, and the pointer of what now lies under it.
  void settle_after_layout();
  // Wakes the window when the first paced animation next shows a change.
  void pace_animations();
  void rebuild(Clock::MonotonicTime now);
  std::size_t live_node() const;
  // Marks the subtree again after its root was styled anew; true when the live element changed.
  bool remark_subtree(std::size_t root);
  // A node below the live element changed over `box`.
  void note_below_change(const Rect& box);
  QRegion damage_region() const;
  // Makes the layers for the window's size; true when they are new (and empty).
  bool make_layers();
  // Paints the layers below and above the live element where `region` says, and the live
  // element over `live_area` where it can show; `live_kept` when its layer still holds its last
  // frame there, so that it may repaint only what changed. Returns where the live layer changed.
  QRegion paint_layers(const QRegion& region, QRect live_area, bool live_kept);
  // A canvas or custom element is about to paint (0 when it is done): its listeners go.
  void painting(ElementKey owner);
  void drop_listeners_of_gone_painters();
  void update_hover(Point p);
  void dispatch_click(const std::vector<std::size_t>& path, MouseEvent& ev);
  void focus_from_press(const std::vector<std::size_t>& path);
  void begin_drag();
  void finish_drag(Point p, Modifiers mods);
  std::optional<std::size_t> focused_node() const;
  // A focused element gone with its tree (its screen changed) leaves nothing focused, and the view
  // is asked again, so that it can put the focus where it keeps it.
  void forget_focus_outside_tree();
  // Focus never rests on a stop that an occluding element has come over: it moves off it, and
  // comes back when the cover goes.
  void move_focus_out_from_under();
  void focus_stop(const std::optional<FocusHandle>& stop);
  void scroll_into_view(std::size_t node);
  template <class L, class E>
  bool run_window_listeners(std::vector<WindowListener<L>>& listeners, Phase phase, E& event);

  WindowHost& host_;
  const Clock& clock_;
  RenderFn render_;
  Size size_{480, 660};
  float scale_ = 1;
  bool active_ = true;
  Point pointer_{-1, -1};
  bool rebuild_wanted_ = true;
  bool rendering_ = false;  // the view is building the next tree
  bool repaint_all_ = false;
  std::vector<ElementKey> repaints_;
  ElementKey painting_ = 0;

  Frame frame_;
  std::optional<Frame> preview_;  // the drag preview of this frame

  // The picture is kept in layers, device pixels: what lies below the live element (everything
  // when there is none), the live element alone, and what lies above it. Each frame paints them
  // again only where its marks differ from the last frame's.
  QImage below_, live_, above_;
  float layer_scale_ = 0;
  ElementKey live_key_ = 0;
  ElementKey live_key_found_ = 0;  // the key `live_node_` was looked for by
  std::size_t live_node_ = kNoNode;
  QRect live_box_;
  // Whether what lies below the live element changed this frame, and under its box.
  bool below_changed_ = false, below_changed_under_live_ = false;
  std::optional<Clock::MonotonicTime> live_painted_;  // when the live element last painted
  Cover cover_;  // of the layer above the live element
  std::vector<PaintMark> marks_, next_marks_;
  MarkDiff mark_diff_;
  std::uint64_t volatile_serial_ = 0;
  std::vector<Rect> damage_;
  std::vector<std::size_t> restyled_;
  Interaction interaction_;
  std::uint64_t frame_number_ = 0;
  std::uint64_t trees_built_ = 0;
  AnimationStore animations_;
  ElementStates states_;
  TextCache text_;
  ShadowCache shadows_;
  PictureCache pictures_;
  Painter painter_{text_, shadows_, pictures_};
  TimerQueue timers_;
  // The one wake-up for paced animations, and whether it has come.
  std::optional<TimerQueue::Id> animation_timer_;
  bool animation_due_ = false;
  WeakFocusHandle focused_;
  struct Covered {
    WeakFocusHandle stop;      // the stop a cover came over
    WeakFocusHandle moved_to;  // where the focus went from it
  };
  Covered covered_;
  std::optional<PendingDrag> pending_drag_;
  std::optional<ActiveDrag> drag_;
  Cursor cursor_ = Cursor::Arrow;
  std::function<bool(Window&)> should_close_;
  std::function<void(Window&)> after_layout_;

  std::vector<WindowListener<KeyListener>> window_keys_;
  std::vector<WindowListener<MouseListener>> window_mouse_down_;
  std::vector<WindowListener<MouseListener>> window_mouse_up_;
  std::vector<WindowListener<MouseListener>> window_mouse_move_;
};

}  // namespace tandor::ui
