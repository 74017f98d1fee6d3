#pragma once
// What the viewer window does with each X event, posted message and timer tick. All of it runs
// on the window thread.

#include "engine/src/viewer/window/window_context.hpp"

union _XEvent;

namespace tandor::engine::viewer {

void handle_x_event(ViewerWindowContext& context, const _XEvent& event);
void handle_posted_message(ViewerWindowContext& context, WindowMessage message, WindowMessageArgs args);

// The earliest instant a timer is due.
Clock::MonotonicTime next_timer_due(const ViewerWindowContext& context);
void run_due_timers(ViewerWindowContext& context);

}  // namespace tandor::engine::viewer
