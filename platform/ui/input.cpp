// Input dispatch over the last frame. The order, which views rely on:
//  - window-wide listeners of the capture phase first;
//  - for presses, the mouse-down-outside listeners of elements not under the pointer, before the
//    element under it;
//  - then the elements on the path from the one under the pointer (or the focused one, for keys)
//    out to the root, innermost first, until one stops the event;
//  - window-wide listeners of the bubble phase last.
#include <cmath>

#include "platform/ui/window.hpp"

namespace tandor::ui {
namespace {

// In logical pixels, measured in a straight line from the press: moving by (3, 2) is about 3.6 and
// stays a click, (3, 3) is about 4.2 and starts a drag.
constexpr float kDragThreshold = 4;

// Window-wide listeners belong to no element, so a target left by an element's listener must not
// reach them. For event types without a target this does nothing.
template <class E>
void clear_target(E& event) {
  if constexpr (requires { event.target; }) event.target = {};
}

}  // namespace

// Returns true once a listener stops the event. It looks at that only after a listener has run, so
// callers check an event that may already be stopped before they call.
template <class L, class E>
bool Window::run_window_listeners(std::vector<WindowListener<L>>& listeners, Phase phase, E& event) {
  // A listener may register more; those wait for the next event.
  for (std::size_t k = 0, n = listeners.size(); k < n; ++k) {
    if (listeners[k].phase != phase) continue;
    clear_target(event);
    // Called through a copy, since a listener that registers another can make the vector
    // reallocate and move the stored one while it runs.
    L fn = listeners[k].fn;
    fn(event, *this);
    if (event.stopped()) return true;
  }
  return false;
}

// Works out afresh what is under the pointer from the last frame. The path runs innermost first,
// so the first element with a cursor of its own decides it, and the host hears only of changes.
void Window::update_hover(Point p) {
  std::vector<std::size_t> path = frame_.hit_path(p);
  std::unordered_set<ElementKey> hovered;
  std::unordered_set<std::string> groups;
  Cursor cursor = Cursor::Arrow;
  bool cursor_set = false;
  for (std::size_t i : path) {
    const FrameNode& n = frame_.nodes[i];
    hovered.insert(n.key);
    if (!n.element->group_name().empty()) groups.insert(n.element->group_name());
    if (!cursor_set && n.element->style_ref().cursor) {
      cursor = *n.element->style_ref().cursor;
      cursor_set = true;
    }
  }
  if (cursor != cursor_) {
    cursor_ = cursor;
    host_.set_cursor(cursor);
  }
  if (hovered == interaction_.hovered) return;
  // The new sets are in place before any listener runs, so a listener that reads the hover state
  // sees the new one. The old set is kept to find which elements changed, and all nodes are walked
  // because those just left are not on the new path.
  std::unordered_set<ElementKey> before = std::move(interaction_.hovered);
  interaction_.hovered = std::move(hovered);
  interaction_.hovered_groups = std::move(groups);
  for (const FrameNode& n : frame_.nodes) {
    const Element::Extras* x = n.extras();
    if (!x || x->hover.empty()) continue;
    bool was = before.contains(n.key), is = interaction_.hovered.contains(n.key);
    if (was == is) continue;
    for (const HoverListener& l : x->hover) l(is, *this);
  }
  request_redraw();
}

// A move goes to the drag first, then to the window-wide listeners unless a drag listener stopped
// it. Hover is updated either way.
void Window::pointer_moved(Point p, Modifiers mods) {
  pointer_ = p;
  MouseEvent ev;
  ev.position = p;
  ev.modifiers = mods;
  // begin_drag() sets drag_, so the move that crosses the threshold is already delivered as a drag
  // move below.
  if (pending_drag_ && !drag_ &&
      std::hypot(p.x - pending_drag_->start.x, p.y - pending_drag_->start.y) >= kDragThreshold) {
    begin_drag();
  }
  if (drag_) {
    DragPayload payload = drag_->payload;
    // Every element listening for this payload type hears the move, wherever the pointer is, and
    // finds its own box in the target.
    for (const FrameNode& n : frame_.nodes) {
      const Element::Extras* x = n.extras();
      if (!x) continue;
      for (const auto& l : x->drag_move) {
        if (l.type != payload.type || ev.stopped()) continue;
        ev.target = n.rect;
        l.fn(payload.value.get(), ev, *this);
      }
    }
    request_redraw();
  }
  if (!ev.stopped() && !run_window_listeners(window_mouse_move_, Phase::Capture, ev)) {
    run_window_listeners(window_mouse_move_, Phase::Bubble, ev);
  }
  update_hover(p);
}

void Window::pointer_left() {
  // A point far outside any ordinary box, so that leaving goes through the same hover pass as a
  // move.
  pointer_ = {-1e9f, -1e9f};
  update_hover(pointer_);
}

void Window::mouse_pressed(Point p, MouseButton button, Modifiers mods) {
  pointer_ = p;
  MouseEvent ev;
  ev.position = p;
  ev.button = button;
  ev.modifiers = mods;
  // A press stopped here goes no further: nothing is marked pressed, no drag is prepared and focus
  // stays where it was.
  if (run_window_listeners(window_mouse_down_, Phase::Capture, ev)) {
    request_redraw();
    return;
  }
  for (const FrameNode& n : frame_.nodes) {
    const Element::Extras* x = n.extras();
    if (!x || x->mouse_down_outside.empty()) continue;
    // Both must hold, so a press on a part of the element that is clipped away counts as outside
    // it.
    if (n.rect.contains(p) && n.clip.contains(p)) continue;
    for (const MouseListener& l : x->mouse_down_outside) {
      if (ev.stopped()) break;
      ev.target = n.rect;
      l(ev, *this);
    }
  }
  std::vector<std::size_t> path = frame_.hit_path(p);
  if (button == MouseButton::Left) {
    // Recorded even when an outside listener has stopped the press, and before the elements' own
    // listeners run, so stopping a press does not by itself prevent the click on release.
    interaction_.pressed.clear();
    interaction_.pressed_groups.clear();
    for (std::size_t i : path) {
      interaction_.pressed.insert(frame_.nodes[i].key);
      if (!frame_.nodes[i].element->group_name().empty()) interaction_.pressed_groups.insert(frame_.nodes[i].element->group_name());
    }
  }
  for (std::size_t i : path) {
    if (ev.stopped()) break;
    const FrameNode& n = frame_.nodes[i];
    const Element::Extras* x = n.extras();
    if (!x) continue;
    for (const auto& l : x->mouse_down) {
      if (l.button != button || ev.stopped()) continue;
      ev.target = n.rect;
      l.fn(ev, *this);
    }
  }
  if (!ev.stopped() && button == MouseButton::Left) {
    // The innermost element that has a say decides. A drag source is tested before the control
    // check, so an element with both a click listener and a drag source can be clicked or dragged;
    // the drag itself waits for pointer_moved().
    for (std::size_t i : path) {
      const Element::Extras* x = frame_.nodes[i].extras();
      if (x && x->drag_source) {
        pending_drag_ = PendingDrag{p, *x->drag_source};
        break;
      }
      if (x && x->drag_area) {
        host_.start_move();
        break;
      }
      // A control inside a drag area stays a control.
      if (x && (!x->click.empty() || !x->mouse_down.empty())) break;
    }
  }
  if (!ev.stopped()) run_window_listeners(window_mouse_down_, Phase::Bubble, ev);
  // Stopping the event does not hold focus back; from here on only focus_kept() does.
  if (!ev.focus_kept()) focus_from_press(path);
  request_redraw();
}

// Focus goes to the innermost element on the path that carries a focus handle; a press on none of
// them takes focus away.
void Window::focus_from_press(const std::vector<std::size_t>& path) {
  for (std::size_t i : path) {
    if (frame_.nodes[i].focus) {
      focus(*frame_.nodes[i].focus);
      return;
    }
  }
  blur();
}

void Window::mouse_released(Point p, MouseButton button, Modifiers mods) {
  pointer_ = p;
  // A release that ends a drag is a drop only: neither click nor window-wide mouse-up listeners
  // run for it.
  if (drag_ && button == MouseButton::Left) {
    finish_drag(p, mods);
    return;
  }
  pending_drag_.reset();
  MouseEvent ev;
  ev.position = p;
  ev.button = button;
  ev.modifiers = mods;
  bool stopped = run_window_listeners(window_mouse_up_, Phase::Capture, ev);
  if (!stopped && button == MouseButton::Left) {
    // A click belongs to the elements both the press and the release were on; the frame may
    // have been rebuilt in between, so they are matched by key.
    std::vector<std::size_t> path;
    for (std::size_t i : frame_.hit_path(p)) {
      if (interaction_.pressed.contains(frame_.nodes[i].key)) path.push_back(i);
    }
    dispatch_click(path, ev);
  }
  if (!stopped && !ev.stopped()) run_window_listeners(window_mouse_up_, Phase::Bubble, ev);
  // Cleared only now, as the click above is matched against these keys.
  if (button == MouseButton::Left) {
    interaction_.pressed.clear();
    interaction_.pressed_groups.clear();
  }
  request_redraw();
}

// Shared by mouse releases and the keyboard. The path must run innermost first, and the first
// listener to stop the event ends the walk.
void Window::dispatch_click(const std::vector<std::size_t>& path, MouseEvent& ev) {
  for (std::size_t i : path) {
    const FrameNode& n = frame_.nodes[i];
    const Element::Extras* x = n.extras();
    if (!x) continue;
    for (const MouseListener& l : x->click) {
      ev.target = n.rect;
      l(ev, *this);
      if (ev.stopped()) return;
    }
  }
}

// Needs a pending drag, whose payload and preview are copied out before it is reset. Clearing the
// pressed elements ends their pressed state as the drag takes over.
void Window::begin_drag() {
  drag_ = ActiveDrag{pending_drag_->source.payload, pending_drag_->source.preview};
  pending_drag_.reset();
  interaction_.pressed.clear();
  interaction_.pressed_groups.clear();
  request_redraw();
}

// Offers the payload to the drop listeners of its type under the pointer, innermost first. The
// drag ends whether or not one of them takes it, but drag_ stays set while they run.
void Window::finish_drag(Point p, Modifiers mods) {
  DragPayload payload = drag_->payload;
  MouseEvent ev;
  ev.position = p;
  ev.modifiers = mods;
  for (std::size_t i : frame_.hit_path(p)) {
    if (ev.stopped()) break;
    const FrameNode& n = frame_.nodes[i];
    const Element::Extras* x = n.extras();
    if (!x) continue;
    for (const auto& l : x->drop) {
      if (l.type != payload.type || ev.stopped()) continue;
      ev.target = n.rect;
      l.fn(payload.value.get(), ev, *this);
    }
  }
  drag_.reset();
  interaction_.pressed.clear();
  interaction_.pressed_groups.clear();
  request_redraw();
}

void Window::key_pressed(KeyEvent ev) {
  if (run_window_listeners(window_keys_, Phase::Capture, ev)) return;
  if (auto node = focused_node()) {
    std::vector<std::size_t> path = frame_.ancestors_of(*node);
    for (std::size_t i : path) {
      const Element::Extras* x = frame_.nodes[i].extras();
      if (!x) continue;
      for (const KeyListener& l : x->key_down) {
        l(ev, *this);
        if (ev.stopped()) return;
      }
    }
    // Reached only if no key listener stopped the key. Enter and space then click the focused
    // element or its ancestors; if no click listener stops that, the key still goes on to the
    // window-wide listeners.
    if (ev.key == "enter" || ev.key == "space") {
      MouseEvent click;
      click.position = frame_.nodes[*node].rect.origin();
      click.from_keyboard = true;
      dispatch_click(path, click);
      if (click.stopped()) return;
    }
  }
  run_window_listeners(window_keys_, Phase::Bubble, ev);
}

void Window::wheel(Point p, Point delta) {
  for (std::size_t i : frame_.hit_path(p)) {
    const FrameNode& n = frame_.nodes[i];
    if (!n.scroll) continue;
    Size max = n.scroll->max_offset();
    // What counts is whether the element has any range along the delta, not whether it can move
    // further: one already at its end still takes the wheel, and outer ones stay put.
    if ((delta.y != 0 && max.height > 0) || (delta.x != 0 && max.width > 0)) {
      ScrollHandle handle = *n.scroll;
      // Clamped by the handle: at -190 with a maximum of 200, a delta of -30 gives -200. The copy
      // shares its state with the element's handle, so the element scrolls.
      handle.set_offset({handle.offset().x + delta.x, handle.offset().y + delta.y});
      request_redraw();
      return;
    }
  }
}

}  // namespace tandor::ui
