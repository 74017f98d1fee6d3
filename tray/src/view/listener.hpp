#pragma once
// The frame every click handler of the main window shares: act on the live model, redraw, keep
// the event to this element, then play one click while the window is active.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ui/element.hpp"
#include "tray/src/client/tandor.hpp"
#include "tray/src/sound/recipes.hpp"

namespace tandor::tray {

// After `action`: the navigation click when it changed the screen, else `own_click` unless it is
// kNoClick. Nothing plays while the window is inactive or before the root view's first frame.
void run_window_listener(const std::weak_ptr<Tandor>& weak, ui::EventFlow& event, ui::Window& window,
                         std::uint8_t own_click, const std::function<void(Tandor&, ui::Window&)>& action);
void run_view_listener(const std::weak_ptr<Tandor>& weak, ui::EventFlow& event, ui::Window& window,
                       std::uint8_t own_click, const std::function<void(Tandor&)>& action);

// Click listeners running `action` in that frame.
ui::MouseListener window_click(const std::shared_ptr<Tandor>& model, std::uint8_t own_click,
                               std::function<void(Tandor&, ui::Window&)> action);
ui::MouseListener view_click(const std::shared_ptr<Tandor>& model, std::uint8_t own_click,
                             std::function<void(Tandor&)> action);

}  // namespace tandor::tray
