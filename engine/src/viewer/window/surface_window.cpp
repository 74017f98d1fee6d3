/*
 * Connects the surface painter to the X window. Changes are collected as one rectangle in
 * pending_paint; paint_pending takes it, clips it and has paint_surface sync the state, render the
 * pixels and send them to the window. The overlay and stage data are shared and read under their
 * mutexes, overlay first when both are held.
 */
#include <algorithm>

#include "common/output.hpp"
#include "engine/src/viewer/window/window_actions.hpp"

// Xlib last: its macros (Status, None, Bool) would otherwise rewrite our headers.
#include <X11/Xlib.h>

namespace tandor::engine::viewer {
namespace {

Rect client_rect(const ViewerWindowContext& context) { return {0, 0, context.client.width, context.client.height}; }

// One rectangle holds all pending damage, so two distant areas grow into their bounding box.
Rect united(std::optional<Rect> a, Rect b) {
  if (!a) return b;
  return {std::min(a->left, b.left), std::min(a->top, b.top), std::max(a->right, b.right),
          std::max(a->bottom, b.bottom)};
}

SurfaceGeometry geometry_of(const ViewerWindowContext& context) {
  return surface_geometry(context.client.width, context.client.height, context.dpi);
}

void paint_surface(ViewerWindowContext& context, Rect area) {
  // Syncing first makes the frame show the current stage. This takes the overlay and stage mutexes
  // itself, so the caller must hold neither.
  sync_surface_state(context);
  const Clock::MonotonicTime now = context.clock->monotonic_now();
  const double seconds = std::chrono::duration<double>(now - context.created_at).count();
  const SurfaceFrame frame = surface_frame_at(context.painter, seconds, now);
  const PixelBuffer pixels = paint_connection_surface(area, geometry_of(context), frame, context.painter,
                                                      context.backdrop);
  // A failed transfer is only logged. The request has been cleared by then, so the area is drawn
  // again with the next invalidation.
  if (auto error = put_pixels(context.display, context.window, context.gc, context.format, pixels)) {
    output::err_line("[window] connection surface blit failed (X error " + std::to_string(*error) + ")");
  }
  std::lock_guard lock(context.overlay->mutex);
  // Publishes the fraction that was just drawn, taken from the same frame, so readers of the
  // overlay see the bar's actual position.
  context.overlay->surface_progress = frame.progress;
}

}  // namespace

std::optional<ConnectionStage> surface_stage_shown(const ViewerWindowContext& context) {
  std::lock_guard lock(context.stage->mutex);
  return surface_stage_for(context.stage->started, context.stage->stage);
}

bool sync_surface_state(ViewerWindowContext& context) {
  SurfaceInputs inputs;
  {
    // Overlay lock first, then the stage lock.
    std::lock_guard overlay_lock(context.overlay->mutex);
    inputs.host_name = context.overlay->host_name;
    inputs.animations_enabled = context.overlay->animations_enabled;
    std::lock_guard stage_lock(context.stage->mutex);
    inputs.stage = surface_stage_for(context.stage->started, context.stage->stage);
    inputs.last_progress_stage = context.stage->last_progress_stage;
  }
  // Works on copies, after both locks are released.
  return sync_surface_state(context.painter, inputs, context.clock->monotonic_now());
}

void invalidate_all(ViewerWindowContext& context) { context.pending_paint = client_rect(context); }

void invalidate_surface(ViewerWindowContext& context, bool all) {
  if (all) {
    invalidate_all(context);
    return;
  }
  const bool close_easing = context.painter.close_hover.running_at(context.clock->monotonic_now());
  const Rect area = surface_invalid_rect(geometry_of(context), close_easing);
  // An empty area is skipped, since merging it would stretch the pending rectangle to the origin.
  if (area.width() > 0 && area.height() > 0) context.pending_paint = united(context.pending_paint, area);
}

void update_animation_timer(ViewerWindowContext& context) {
  const Clock::MonotonicTime now = context.clock->monotonic_now();
  const bool shown = surface_stage_shown(context).has_value();
  const bool animating = shown && surface_animating(context.painter, context.mapped, now);
  // The next tick is set only when the timer starts. Setting it on each call would keep pushing it
  // back while events arrive.
  if (animating && !context.animation_timer_running) {
    context.animation_timer_running = true;
    context.next_animation_tick = now + kAnimationTimer;
  } else if (!animating) {
    context.animation_timer_running = false;
  }
}

void set_surface_hover(ViewerWindowContext& context, SurfaceHover hover) {
  if (!set_surface_hover(context.painter, hover, context.clock->monotonic_now())) return;
  // The whole client is needed: with animations off the hover jumps without an ease running, and
  // the partial area would leave out the close button.
  invalidate_all(context);
  update_animation_timer(context);
}

void paint_pending(ViewerWindowContext& context) {
  // While the window is unmapped the request stays pending and is painted on a later call.
  if (!context.pending_paint || !context.mapped || context.destroyed) return;
  const Rect client = client_rect(context);
  const Rect wanted = *context.pending_paint;
  context.pending_paint.reset();
  if (!surface_stage_shown(context)) return;
  // The client may have shrunk since the request was made, so it is clipped to the present size.
  Rect area{std::max(wanted.left, 0), std::max(wanted.top, 0), std::min(wanted.right, client.right),
            std::min(wanted.bottom, client.bottom)};
  if (area.width() <= 0 || area.height() <= 0) return;
  paint_surface(context, area);
}

// The empty cache has a width of -1, so the next paint renders the glow again.
void drop_surface_cache(ViewerWindowContext& context) { context.backdrop = BackdropCache{}; }

}  // namespace tandor::engine::viewer
