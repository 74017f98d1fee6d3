/*
 * Turns X events, posted messages and timer ticks into changes of the viewer window. The three
 * handlers share their state through ViewerWindowContext and hand the actual work to the window
 * actions. A left press is sorted by place: resize border, the surface's buttons, overlay
 * controls, and last the free area that drags the window or toggles full screen. The overlay state
 * sits behind its own mutex, held in short scopes that end before an action runs, because
 * toggle_full_screen and set_always_on_top lock the same mutex. Drags run in one of two ways: the
 * window manager does them, or without one the pointer is grabbed and the window moved from here.
 */
#include "engine/src/viewer/window/window_procedure.hpp"

// Xlib last: its macros (Status, None, Bool) would otherwise rewrite our headers.
#include "engine/src/viewer/window/window_actions.hpp"
#include "engine/src/viewer/window/window_hit_test.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>

namespace tandor::engine::viewer {
namespace {

// Smallest width or height, in pixels, that a drag of our own leaves before the aspect correction.
// It also keeps a dragged edge from crossing the opposite one.
constexpr std::int32_t kMinimumSide = 64;

Clock::MonotonicTime now_of(const ViewerWindowContext& context) { return context.clock->monotonic_now(); }

bool full_screen(const ViewerWindowContext& context) { return context.placement.full_screen(); }

bool cursor_stays_visible(const ViewerWindowContext& context) {
  const bool surface = surface_stage_shown(context).has_value();
  std::lock_guard lock(context.overlay->mutex);
  return keep_cursor_visible(*context.overlay, surface, now_of(context));
}

// cursor_hidden mirrors what the server was last told, so each hide is paired with one show; the
// server answers a show without an earlier hide with an error. With cursor_hidden false and show
// true the cursor is already visible and nothing is sent.
void show_cursor(ViewerWindowContext& context, bool show) {
  if (context.cursor_hidden != show) return;
  if (show) {
    XFixesShowCursor(context.display, context.window);
  } else {
    XFixesHideCursor(context.display, context.window);
  }
  context.cursor_hidden = !show;
  XFlush(context.display);
}

// True when the pointer is ours until we let it go.
bool grab_pointer(ViewerWindowContext& context) {
  // Only release and motion are asked for, as the press has already arrived. With owner_events
  // False they are reported relative to this window even when the pointer is outside it, so a drag
  // can go on past the edge.
  return XGrabPointer(context.display, context.window, False, ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                      GrabModeAsync, 0, 0, CurrentTime) == GrabSuccess;
}

void release_pointer(ViewerWindowContext& context) {
  XUngrabPointer(context.display, CurrentTime);
  XFlush(context.display);
}

// The slider lets go of the pointer: on release, and whenever the grab is lost or never came,
// as then no release would reach us and the controls would stay up for good.
void stop_volume_drag(ViewerWindowContext& context) {
  // The lock covers only the overlay change. The grab is given up only if a volume drag was really
  // going on, so callers may call this on events that have nothing to do with the slider.
  bool was_dragging = false;
  {
    std::lock_guard lock(context.overlay->mutex);
    was_dragging = end_volume_drag(*context.overlay);
  }
  if (was_dragging) release_pointer(context);
}

// The pointer's hover: the surface's own buttons first, then the overlay's controls. True over
// something clickable; elsewhere a press drags the window.
bool hover_at(ViewerWindowContext& context, int x, int y) {
  const auto stage = surface_stage_shown(context);
  if (stage) {
    const SurfaceGeometry geometry = surface_geometry(context.client.width, context.client.height, context.dpi);
    // The test point is the middle of the pixel: x = 10 is tested as 10.5. on_surface_button uses
    // the same offset, so a button that lights up is also the one that reacts to the press.
    const auto fx = static_cast<float>(x) + 0.5f;
    const auto fy = static_cast<float>(y) + 0.5f;
    if (surface_close_button(geometry).contains(fx, fy)) {
      set_surface_hover(context, SurfaceHover::Close);
      return true;
    }
    if (auto action = surface_action_button(geometry, *stage); action && action->contains(fx, fy)) {
      set_surface_hover(context, SurfaceHover::Action);
      return true;
    }
    // The pointer is on neither button, so an earlier highlight must go before the overlay's
    // controls are asked.
    set_surface_hover(context, SurfaceHover::Nothing);
  }
  std::lock_guard lock(context.overlay->mutex);
  return update_overlay_hover(*context.overlay, static_cast<float>(x), static_cast<float>(y), context.client,
                              now_of(context));
}

// The same hit test as in hover_at, but without changing any hover state. One answer is enough for
// both buttons, since on_button_press closes the window for either.
bool on_surface_button(const ViewerWindowContext& context, int x, int y) {
  const auto stage = surface_stage_shown(context);
  if (!stage) return false;
  const SurfaceGeometry geometry = surface_geometry(context.client.width, context.client.height, context.dpi);
  const auto fx = static_cast<float>(x) + 0.5f;
  const auto fy = static_cast<float>(y) + 0.5f;
  if (surface_close_button(geometry).contains(fx, fy)) return true;
  auto action = surface_action_button(geometry, *stage);
  return action && action->contains(fx, fy);
}

// The button release goes to the window manager, so nothing here sees the drag end. The flag stays
// up until a new press, or a motion or enter event without the left button held, and meanwhile
// on_configure reports each size to the placement.
void begin_window_manager_drag(ViewerWindowContext& context, Point root, std::optional<ResizeEdge> edge) {
  begin_move_or_resize(context.placement, context.client);
  context.window_manager_drag = true;
  start_wm_move_resize(context.display, context.atoms, context.window, root.x, root.y, edge);
}

void begin_drag(ViewerWindowContext& context, Point root, std::optional<ResizeEdge> edge) {
  context.pending_drag_from.reset();
  if (context.window_manager) {
    begin_window_manager_drag(context, root, edge);
    return;
  }
  // Without a window manager the window is moved from here. The starting rectangle is kept for the
  // whole drag, because on_motion works out each position from it; if it cannot be read, no drag
  // starts.
  auto rect = window_rect(context.display, context.window);
  if (!rect) return;
  begin_move_or_resize(context.placement, rect->size());
  context.drag = PointerDrag{edge, root, *rect};
  grab_pointer(context);
}

// A corner belongs to two of these four tests, one for each axis, so dragging it moves both of its
// sides.
bool moves_left(ResizeEdge e) { return e == ResizeEdge::Left || e == ResizeEdge::TopLeft || e == ResizeEdge::BottomLeft; }
bool moves_right(ResizeEdge e) {
  return e == ResizeEdge::Right || e == ResizeEdge::TopRight || e == ResizeEdge::BottomRight;
}
bool moves_top(ResizeEdge e) { return e == ResizeEdge::Top || e == ResizeEdge::TopLeft || e == ResizeEdge::TopRight; }
bool moves_bottom(ResizeEdge e) {
  return e == ResizeEdge::Bottom || e == ResizeEdge::BottomLeft || e == ResizeEdge::BottomRight;
}

// Works from the rectangle and pointer at the start of the drag, not from the last position, so
// rounding and clamping do not add up over many motions. Coordinates are relative to the root, as
// the window itself moves under the pointer.
Rect dragged_rect(const PointerDrag& drag, Point root, const PlacementState& placement) {
  const std::int32_t dx = root.x - drag.start_pointer.x;
  const std::int32_t dy = root.y - drag.start_pointer.y;
  Rect r = drag.start_rect;
  // No edge means a move: all four sides shift by the same amount and the size stays.
  if (!drag.edge) return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  const ResizeEdge edge = *drag.edge;
  // Each side stops kMinimumSide short of its opposite. With left 100, right 300 and dx 180, left
  // would be 280 but is held at 300 - 64 = 236.
  if (moves_left(edge)) r.left = std::min(r.left + dx, r.right - kMinimumSide);
  if (moves_right(edge)) r.right = std::max(r.right + dx, r.left + kMinimumSide);
  if (moves_top(edge)) r.top = std::min(r.top + dy, r.bottom - kMinimumSide);
  if (moves_bottom(edge)) r.bottom = std::max(r.bottom + dy, r.top + kMinimumSide);
  // The aspect correction comes after the clamping and has the last word. When it yields nothing,
  // the freely sized rectangle is used.
  return keep_aspect_while_sizing(r, edge, placement.video_width, placement.video_height).value_or(r);
}

// Does nothing without a drag of our own, so each left release may call it. The final size is read
// back from the server, which may differ from the last one asked for.
void end_drag(ViewerWindowContext& context) {
  if (!context.drag) return;
  context.drag.reset();
  release_pointer(context);
  if (auto rect = window_rect(context.display, context.window)) end_move_or_resize(context.placement, rect->size());
}

// Must be called with the overlay's mutex free, since some of these actions lock it. CaptureVolume
// needs the grab; when it is refused, the drag that the click began in the overlay is taken back
// at once.
void act_on_click(ViewerWindowContext& context, ClickOutcome outcome) {
  switch (outcome.effect) {
    case ClickEffect::Nothing: break;
    case ClickEffect::CaptureVolume:
      if (!grab_pointer(context)) stop_volume_drag(context);
      break;
    case ClickEffect::SetAlwaysOnTop: set_always_on_top(context, outcome.on); break;
    case ClickEffect::ToggleFullScreen: toggle_full_screen(context); break;
    case ClickEffect::Close: close_viewer_window(context); break;
  }
}

// The first press arms two things: a possible double click and a possible drag, which on_motion
// starts once the pointer has moved far enough. A second press within kDoubleClick toggles full
// screen instead and clears both, so a third quick press counts as a first one again.
void on_caption_press(ViewerWindowContext& context, Point root, Clock::MonotonicTime now) {
  if (context.last_caption_press && now - *context.last_caption_press <= kDoubleClick) {
    context.last_caption_press.reset();
    context.pending_drag_from.reset();
    toggle_full_screen(context);
    return;
  }
  context.last_caption_press = now;
  context.pending_drag_from = root;
}

void on_button_press(ViewerWindowContext& context, const XButtonEvent& event) {
  if (event.button != Button1) return;
  // A press that reaches us means the window manager no longer holds the pointer, so its drag is
  // over.
  context.window_manager_drag = false;
  const Point root{event.x_root, event.y_root};
  const Clock::MonotonicTime now = now_of(context);
  const std::int32_t border = resize_border_for_dpi(context.dpi);
  // The border is tested before all else, so an edge can be grabbed even where a control reaches
  // up to it.
  if (auto edge = resize_edge_at(event.x, event.y, context.client, border, full_screen(context))) {
    begin_drag(context, root, edge);
    return;
  }
  if (on_surface_button(context, event.x, event.y)) {
    close_viewer_window(context);
    return;
  }
  if (!hover_at(context, event.x, event.y)) {
    on_caption_press(context, root, now);
    return;
  }
  // The second press of a double click: the control already ran for the first.
  const ControlPress press{{event.x, event.y}, now};
  if (completes_double_click(context.last_control_press, press, kDoubleClick, kDragThreshold)) {
    // Forgotten once the pair is complete, so a third press runs the control again.
    context.last_control_press.reset();
    return;
  }
  context.last_control_press = press;
  const bool surface = surface_stage_shown(context).has_value();
  ClickOutcome outcome;
  {
    // The click is evaluated under the lock, but its outcome is carried out after this scope ends;
    // acting inside it would lock the same mutex twice.
    std::lock_guard lock(context.overlay->mutex);
    outcome = overlay_click(*context.overlay, static_cast<float>(event.x), static_cast<float>(event.y),
                            context.client, surface, now);
  }
  act_on_click(context, outcome);
}

void on_button_release(ViewerWindowContext& context, const XButtonEvent& event) {
  if (event.button != Button1) return;
  context.pending_drag_from.reset();
  stop_volume_drag(context);
  end_drag(context);
}

void on_motion(ViewerWindowContext& context, const XMotionEvent& event) {
  const Point root{event.x_root, event.y_root};
  // The left button is up, so a drag by the window manager must have ended without our seeing the
  // release.
  if ((event.state & Button1Mask) == 0) context.window_manager_drag = false;
  if (context.drag) {
    move_resize(context, dragged_rect(*context.drag, root, context.placement));
    return;
  }
  if (context.pending_drag_from) {
    // The distance must exceed the threshold on one axis; moving exactly that far still counts as
    // a click.
    if (std::abs(root.x - context.pending_drag_from->x) > kDragThreshold ||
        std::abs(root.y - context.pending_drag_from->y) > kDragThreshold) {
      // A press that became a drag must not count as the first half of a double click. The drag
      // then starts at the press point, not at the current one, so the distance already covered is
      // not lost.
      context.last_caption_press.reset();
      begin_drag(context, *context.pending_drag_from, std::nullopt);
    }
    return;
  }
  bool dragging_volume = false;
  {
    std::lock_guard lock(context.overlay->mutex);
    overlay::OverlayState& state = *context.overlay;
    dragging_volume = state.volume_dragging;
    if (dragging_volume) {
      // A point that cannot be mapped into the video frame leaves the volume as it is, and the
      // drag goes on.
      const auto point = window_to_frame_point(static_cast<float>(event.x), static_cast<float>(event.y),
                                               context.client, overlay_frame_size(state));
      if (point) set_volume_from_drag(state, point->x, now_of(context));
    }
  }
  // While the slider is held, the hover stays as it was, so passing over another control does not
  // highlight it. The cursor is judged afterwards because that test reads the overlay the hover
  // has just updated.
  if (!dragging_volume) hover_at(context, event.x, event.y);
  if (context.cursor_hidden && cursor_stays_visible(context)) show_cursor(context, true);
}

// Grabs produce leave events too, although the pointer has not moved. Losing a grab ends a volume
// drag, but only a normal crossing clears the hover and marks the pointer as outside.
void on_leave(ViewerWindowContext& context, const XCrossingEvent& event) {
  if (event.mode == NotifyUngrab) stop_volume_drag(context);
  if (event.mode != NotifyNormal) return;
  context.pointer_inside = false;
  set_surface_hover(context, SurfaceHover::Nothing);
  std::lock_guard lock(context.overlay->mutex);
  context.overlay->hovered_control.reset();
}

void on_enter(ViewerWindowContext& context, const XCrossingEvent& event) {
  if (event.mode == NotifyUngrab) stop_volume_drag(context);
  context.pointer_inside = true;
  if ((event.state & Button1Mask) == 0) context.window_manager_drag = false;
}

Key key_of(KeySym symbol) {
  switch (symbol) {
    case XK_Escape: return Key::Escape;
    case XK_F11: return Key::F11;
    case XK_w:
    case XK_W: return Key::W;
    default: return Key::Other;
  }
}

// The event is taken by value because XLookupKeysym wants a pointer it may write through. Index 0
// asks for the unshifted symbol, so Shift does not change which shortcut is meant.
void on_key_press(ViewerWindowContext& context, XKeyEvent event) {
  // insert reports false in second when the keycode is already in the set, which means the key is
  // still held. This depends on the detectable auto-repeat set up in prepare_input; otherwise a
  // release before each repeat would empty the set and every repeat would look new.
  const bool repeated = !context.keys_down.insert(event.keycode).second;
  const KeySym symbol = XLookupKeysym(&event, 0);
  switch (key_effect(key_of(symbol), repeated, full_screen(context))) {
    case KeyEffect::Nothing: break;
    case KeyEffect::ToggleFullScreen: toggle_full_screen(context); break;
    case KeyEffect::Close: close_viewer_window(context); break;
    case KeyEffect::ToggleRosterPinned: {
      const bool surface = surface_stage_shown(context).has_value();
      std::lock_guard lock(context.overlay->mutex);
      toggle_roster_pinned(*context.overlay, surface, now_of(context));
      break;
    }
  }
}

void on_configure(ViewerWindowContext& context, const XConfigureEvent& event) {
  const Size size{event.width, event.height};
  // Comes before the size comparison, so a plain move by the window manager is reported too. The
  // end of its drag is not announced, so each step is treated as if it were the last.
  if (context.window_manager_drag) end_move_or_resize(context.placement, size);
  if (size == context.client) return;
  context.client = size;
  {
    std::lock_guard lock(context.overlay->mutex);
    context.overlay->window_width = static_cast<std::uint32_t>(std::max(size.width, 0));
    context.overlay->window_height = static_cast<std::uint32_t>(std::max(size.height, 0));
  }
  if (surface_stage_shown(context)) invalidate_all(context);
  update_animation_timer(context);
}

void on_focus(ViewerWindowContext& context, const XFocusChangeEvent& event, bool active) {
  // Keyboard grabs, such as a window manager's shortcuts, move the focus only for a moment.
  // NotifyPointer merely says that the pointer is in the window while the focus follows it.
  // Neither should change how the overlay looks.
  if (event.mode == NotifyGrab || event.mode == NotifyUngrab || event.detail == NotifyPointer) return;
  std::lock_guard lock(context.overlay->mutex);
  context.overlay->window_active = active;
}

void on_expose(ViewerWindowContext& context, const XExposeEvent& event) {
  const Rect area = Rect::at({event.x, event.y}, {event.width, event.height});
  const auto& pending = context.pending_paint;
  // Grows one rectangle around all exposures until paint_pending uses it: {0,0,10,10} and
  // {50,50,60,60} give {0,0,60,60}. pending refers to the field being assigned, which works
  // because the new rectangle is complete before the assignment.
  context.pending_paint = pending ? Rect{std::min(pending->left, area.left), std::min(pending->top, area.top),
                                         std::max(pending->right, area.right), std::max(pending->bottom, area.bottom)}
                                  : area;
}

void on_client_message(ViewerWindowContext& context, const XClientMessageEvent& event) {
  // The window manager's close button arrives this way because create_viewer_window signed up for
  // WM_DELETE_WINDOW. The window is only withdrawn here; the window thread destroys it when it
  // ends.
  if (event.message_type == context.atoms.wm_protocols &&
      static_cast<XAtom>(event.data.l[0]) == context.atoms.wm_delete_window) {
    close_viewer_window(context);
  }
}

// Works once: a second request, or one that comes after the window was closed or destroyed, does
// nothing.
void reveal(ViewerWindowContext& context) {
  if (!context.record->open || context.revealed || context.destroyed) return;
  context.revealed = true;
  // Mapped at once; the first exposure paints the surface before anything else shows.
  if (surface_stage_shown(context)) invalidate_all(context);
  XMapRaised(context.display, context.window);
  XFlush(context.display);
  update_animation_timer(context);
}

void on_stage_changed(ViewerWindowContext& context) {
  if (surface_stage_shown(context)) {
    sync_surface_state(context);
    invalidate_all(context);
    // Painted here rather than at the end of the round, because handle_messages marks the message
    // done as soon as this returns and a waiting sender then goes on.
    paint_pending(context);
  } else {
    // The video shows from now on; the surface does not come back.
    drop_surface_cache(context);
  }
  update_animation_timer(context);
}

// The setting is polled on the cursor timer. On a change, the copy in the overlay is updated under
// its lock and the surface is redrawn, so both follow the same value.
void follow_animation_setting(ViewerWindowContext& context) {
  const bool enabled = context.animation_setting.enabled();
  if (enabled == context.animations_enabled) return;
  context.animations_enabled = enabled;
  {
    std::lock_guard lock(context.overlay->mutex);
    context.overlay->animations_enabled = enabled;
  }
  if (surface_stage_shown(context)) {
    sync_surface_state(context);
    invalidate_all(context);
  }
  update_animation_timer(context);
}

void cursor_tick(ViewerWindowContext& context) {
  follow_animation_setting(context);
  // The timer only hides the cursor; on_motion brings it back. Outside the window it is left
  // alone.
  if (context.pointer_inside && !cursor_stays_visible(context)) show_cursor(context, false);
}

void animation_tick(ViewerWindowContext& context) {
  if (surface_stage_shown(context)) invalidate_surface(context, sync_surface_state(context));
  update_animation_timer(context);
}

}  // namespace

void handle_x_event(ViewerWindowContext& context, const XEvent& event) {
  if (event.xany.window != context.window) return;
  switch (event.type) {
    case Expose: on_expose(context, event.xexpose); break;
    case MapNotify:
      context.mapped = true;
      if (surface_stage_shown(context)) invalidate_all(context);
      update_animation_timer(context);
      break;
    case UnmapNotify:
      context.mapped = false;
      stop_volume_drag(context);  // an unmapped window loses its grab
      update_animation_timer(context);
      break;
    case ConfigureNotify: on_configure(context, event.xconfigure); break;
    case DestroyNotify: forget_destroyed_window(context); break;
    case ClientMessage: on_client_message(context, event.xclient); break;
    case FocusIn: on_focus(context, event.xfocus, true); break;
    case FocusOut: on_focus(context, event.xfocus, false); break;
    case EnterNotify: on_enter(context, event.xcrossing); break;
    case LeaveNotify: on_leave(context, event.xcrossing); break;
    case MotionNotify: on_motion(context, event.xmotion); break;
    case ButtonPress: on_button_press(context, event.xbutton); break;
    case ButtonRelease: on_button_release(context, event.xbutton); break;
    case KeyPress: on_key_press(context, event.xkey); break;
    // Lets the next press of this key count as new in on_key_press.
    case KeyRelease: context.keys_down.erase(event.xkey.keycode); break;
    default: break;
  }
}

void handle_posted_message(ViewerWindowContext& context, WindowMessage message, WindowMessageArgs args) {
  // Messages for a window that is gone have no effect, but handle_messages still marks them done,
  // so a waiting sender is not held up. Ping likewise needs no action: being marked done is its
  // answer.
  if (context.destroyed) return;
  switch (message) {
    case WindowMessage::Reveal: reveal(context); break;
    case WindowMessage::StageChanged: on_stage_changed(context); break;
    case WindowMessage::VideoSize: fit_window_to_video(context, args.width, args.height); break;
    case WindowMessage::AlwaysOnTop: set_always_on_top(context, args.on); break;
    case WindowMessage::Ping: break;
  }
}

Clock::MonotonicTime next_timer_due(const ViewerWindowContext& context) {
  // next_animation_tick counts only while that timer runs; a stale value would otherwise wake the
  // loop for nothing.
  if (!context.animation_timer_running) return context.next_cursor_tick;
  return std::min(context.next_cursor_tick, context.next_animation_tick);
}

void run_due_timers(ViewerWindowContext& context) {
  if (context.destroyed) return;
  const Clock::MonotonicTime now = now_of(context);
  if (now >= context.next_cursor_tick) {
    // The next tick is counted from now and not from the missed due time, so after a long stall
    // there is one tick and not a burst. It is set before the work, and the animation check below
    // reads its flag afresh because cursor_tick may start or stop that timer.
    context.next_cursor_tick = now + kCursorTimer;
    cursor_tick(context);
  }
  if (context.animation_timer_running && now >= context.next_animation_tick) {
    context.next_animation_tick = now + kAnimationTimer;
    animation_tick(context);
  }
}

}  // namespace tandor::engine::viewer
