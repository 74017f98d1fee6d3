#pragma once
// Twice a second the UI thread takes what workers and engine children produced and applies it to
// the model; nothing else writes their results into it.

#include <chrono>
#include <memory>

#include "platform/ui/window.hpp"
#include "tray/src/client/tandor.hpp"
#include "tray/src/fingerprint/view_fingerprint.hpp"

namespace tandor::tray {

inline constexpr std::chrono::milliseconds kPumpPeriod{500};

// What the views show of the model, as the pump compares it before and after a tick.
ViewFingerprint model_view_fingerprint(const Tandor& model);

// One tick. True when what the window shows changed, so it must be drawn again.
bool pump_background_events(Tandor& model);

// Runs ticks on `window`'s timers, each 500 ms after the previous one ended, until the window or
// the model is gone. A tick that moves to another screen plays the navigation click while the
// window is active and the root view has rendered.
void run_event_pump_task(ui::Window& window, std::weak_ptr<Tandor> model);

}  // namespace tandor::tray
