/*
 * Wraps actions into mouse listeners that all end in run_window_listener; the view variants drop
 * the window argument before calling in.
 */
#include "tray/src/view/listener.hpp"

#include "platform/ui/window.hpp"
#include "tray/src/client/screen.hpp"

namespace tandor::tray {

void run_window_listener(const std::weak_ptr<Tandor>& weak, ui::EventFlow& event, ui::Window& window,
                         std::uint8_t own_click, const std::function<void(Tandor&, ui::Window&)>& action) {
  // If the model is gone the event is left alone: no action, no redraw, no stop.
  auto model = weak.lock();
  if (!model) return;
  // Both readings come before the action, which may change the window's state.
  const bool active = window.active();
  const Screen before = model->screen;
  action(*model, window);
  window.request_redraw();
  event.stop_propagation();
  // The action has run by now; these conditions silence just the sound.
  if (!active || !model->root_focus) return;
  // A screen change replaces own_click, so one press makes at most one sound here.
  if (model->screen != before)
    model->hooks.click(navigation_click(before, model->screen));
  else if (own_click != kNoClick)
    model->hooks.click(own_click);
}

void run_view_listener(const std::weak_ptr<Tandor>& weak, ui::EventFlow& event, ui::Window& window,
                       std::uint8_t own_click, const std::function<void(Tandor&)>& action) {
  // Capturing by reference works because the call finishes before action goes away.
  run_window_listener(weak, event, window, own_click, [&action](Tandor& model, ui::Window&) { action(model); });
}

ui::MouseListener window_click(const std::shared_ptr<Tandor>& model, std::uint8_t own_click,
                               std::function<void(Tandor&, ui::Window&)> action) {
  // The stored listener must not keep the model alive.
  std::weak_ptr<Tandor> weak = model;
  return [weak, own_click, action = std::move(action)](ui::MouseEvent& e, ui::Window& w) {
    run_window_listener(weak, e, w, own_click, action);
  };
}

ui::MouseListener view_click(const std::shared_ptr<Tandor>& model, std::uint8_t own_click,
                             std::function<void(Tandor&)> action) {
  return window_click(model, own_click, [action = std::move(action)](Tandor& m, ui::Window&) { action(m); });
}

}  // namespace tandor::tray
