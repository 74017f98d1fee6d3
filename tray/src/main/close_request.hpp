#pragma once
// The system's close of the main window (its window menu, Alt+F4): while the tray icon runs the
// window only minimises, so the client stays reachable; without a tray the close goes ahead.

#include <memory>

#include "platform/ui/window.hpp"
#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

// True when the window may close. A model already released always lets it close.
bool on_main_window_should_close(const std::weak_ptr<Tandor>& model, ui::Window& window, bool tray_available);

}  // namespace tandor::tray
