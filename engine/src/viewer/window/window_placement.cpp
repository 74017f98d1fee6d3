#include "engine/src/viewer/window/window_actions.hpp"

// Xlib last: its macros (Status, None, Bool) would otherwise rewrite our headers.
#include <X11/Xlib.h>

namespace tandor::engine::viewer {
namespace {

std::optional<Rect> current_rect(const ViewerWindowContext& context) {
  return window_rect(context.display, context.window);
}

}  // namespace

PlacementEnvironment placement_environment(const ViewerWindowContext& context) {
  return {read_work_area(context.display, context.atoms), context.dpi};
}

void move_resize(ViewerWindowContext& context, Rect rect) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  XMoveResizeWindow(context.display, context.window, rect.left, rect.top, static_cast<unsigned>(rect.width()),
                    static_cast<unsigned>(rect.height()));
  XFlush(context.display);
}

void fit_window_to_video(ViewerWindowContext& context, std::uint32_t width, std::uint32_t height) {
  // A rectangle that cannot be read still leaves the size for the next fit.
  auto fitted = viewer::fit_window_to_video(context.placement, width, height, current_rect(context),
                                            placement_environment(context));
  // The window manager keeps the shape while the user resizes (our own resize does it itself).
  if (width != 0 && height != 0) set_aspect_hint(context.display, context.window, width, height);
  if (fitted) move_resize(context, *fitted);
}

void toggle_full_screen(ViewerWindowContext& context) {
  auto rect = current_rect(context);
  if (!rect) return;
  const std::vector<Rect> monitors = read_monitors(context.display);
  auto change = viewer::toggle_full_screen(context.placement, context.style, *rect, nearest_monitor(*rect, monitors));
  if (!change) return;
  context.style = change->style;
  if (context.window_manager) {
    change_wm_state(context.display, context.atoms, context.window, context.atoms.net_wm_state_fullscreen,
                    change->full_screen);
  } else {
    move_resize(context, change->rect);
    if (change->raise) XRaiseWindow(context.display, context.window);
  }
  {
    std::lock_guard lock(context.overlay->mutex);
    context.overlay->full_screen = change->full_screen;
    advance_overlay_clock(*context.overlay, context.clock->monotonic_now());
  }
  // A video size that arrived meanwhile applies to the restored window.
  if (change->refit_after) {
    fit_window_to_video(context, context.placement.video_width, context.placement.video_height);
  }
}

void set_always_on_top(ViewerWindowContext& context, bool on) {
  bool done = true;
  if (context.window_manager) {
    done = change_wm_state(context.display, context.atoms, context.window, context.atoms.net_wm_state_above, on);
  } else if (on) {
    // Without a window manager nothing keeps a window above; it is raised once.
    XRaiseWindow(context.display, context.window);
    XFlush(context.display);
  }
  if (!done) return;
  std::lock_guard lock(context.overlay->mutex);
  context.overlay->pinned = on;
}

void close_viewer_window(ViewerWindowContext& context) {
  context.record->open = false;
  if (context.destroyed) return;
  // Withdrawn, not only unmapped, so a window manager forgets it too.
  XWithdrawWindow(context.display, context.window, DefaultScreen(context.display));
  XFlush(context.display);
  context.mapped = false;
}

void forget_destroyed_window(ViewerWindowContext& context) {
  context.destroyed = true;
  context.mapped = false;
  context.record->open = false;
  std::lock_guard lock(context.record->mutex);
  if (context.record->window == context.window) {
    context.record->window.reset();
    context.record->deliver = nullptr;
    context.record->deliver_with = nullptr;
  }
}

}  // namespace tandor::engine::viewer
