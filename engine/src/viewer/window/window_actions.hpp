#pragma once
// Operations on one viewer window that the event handlers share: the connection surface's
// painting and timer, placement and full screen, always on top, closing.

#include <optional>

#include "engine/src/viewer/window/window_context.hpp"

namespace tandor::engine::viewer {

// The stage the surface shows now (stage lock only).
std::optional<ConnectionStage> surface_stage_shown(const ViewerWindowContext& context);

// Surface (surface_window.cpp).
bool sync_surface_state(ViewerWindowContext& context);
void invalidate_surface(ViewerWindowContext& context, bool all);
void invalidate_all(ViewerWindowContext& context);
void update_animation_timer(ViewerWindowContext& context);
void set_surface_hover(ViewerWindowContext& context, SurfaceHover hover);
// Paints what is pending, when a surface stage is shown (the video sink draws otherwise).
void paint_pending(ViewerWindowContext& context);
void drop_surface_cache(ViewerWindowContext& context);

// Placement (window_placement.cpp).
PlacementEnvironment placement_environment(const ViewerWindowContext& context);
void move_resize(ViewerWindowContext& context, Rect rect);
void fit_window_to_video(ViewerWindowContext& context, std::uint32_t width, std::uint32_t height);
void toggle_full_screen(ViewerWindowContext& context);
void set_always_on_top(ViewerWindowContext& context, bool on);

// Hides the window and clears `open`; the owner's shutdown destroys it later.
void close_viewer_window(ViewerWindowContext& context);
// The window was destroyed by someone else: forget it.
void forget_destroyed_window(ViewerWindowContext& context);

}  // namespace tandor::engine::viewer
