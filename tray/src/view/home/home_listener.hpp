#pragma once
// The frame every Home listener runs in: reach the live model (gone: nothing), act, redraw, keep
// the event to this element, and play the navigation click when the screen moved, else the
// element's own click, while the window is active and the root view has rendered.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ui/events.hpp"
#include "platform/ui/window.hpp"
#include "tray/src/client/tandor.hpp"
#include "tray/src/sound/recipes.hpp"

namespace tandor::tray {



void run_home_listener(const std::weak_ptr<Tandor>& weak, ui::EventFlow& event, ui::Window& window,
                       std::uint8_t own_click, const std::function<void(Tandor&, ui::Window&)>& action);

// A click listener that runs `action` inside that frame.
ui::MouseListener home_click(const std::shared_ptr<Tandor>& model, std::uint8_t own_click,
                             std::function<void(Tandor&, ui::Window&)> action);

}  // namespace tandor::tray
