#pragma once
// The main window's one view: its own title bar (the system's is hidden) over the current screen.

#include <memory>
#include <string_view>

#include "platform/ui/element.hpp"
#include "platform/ui/window.hpp"
#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

// Draws the window from the model, once per frame, and keeps the root view's bookkeeping (its
// focus handle, the window's active flag, the direction of the last screen change).
ui::Element render_app_root(const std::shared_ptr<Tandor>& model, ui::Window& window);

// The title bar's label for a screen ("/ SHARE"), empty where the bar shows none.
std::string_view screen_label(Screen screen, Language language);

// The title bar's close control: leaves the share picker for Home, then hides the window into
// the tray, or ends the application when there is no tray.
void close_main_window(Tandor& model, ui::Window& window);

}  // namespace tandor::tray
