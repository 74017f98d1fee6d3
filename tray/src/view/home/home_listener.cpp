/*
 * Runs a Home control's action on the model and then handles redraw, event propagation and sound
 * in that order. home_click packs an action into a listener that passes each click to
 * run_home_listener.
 */
#include "tray/src/view/home/home_listener.hpp"

#include "tray/src/client/screen.hpp"

namespace tandor::tray {

void run_home_listener(const std::weak_ptr<Tandor>& weak, ui::EventFlow& event, ui::Window& window,
                       std::uint8_t own_click, const std::function<void(Tandor&, ui::Window&)>& action) {
  auto model = weak.lock();
  if (!model) return;
  // Both values are taken before the action, which may change either; the sound is chosen by
  // comparing the old screen with the new one.
  const bool active = window.active();
  const Screen before = model->screen;
  action(*model, window);
  window.request_redraw();
  event.stop_propagation();
  if (!active || !model->root_focus) return;
  if (model->screen != before)
    model->hooks.click(navigation_click(before, model->screen));
  else if (own_click != kNoClick)
    model->hooks.click(own_click);
}

ui::MouseListener home_click(const std::shared_ptr<Tandor>& model, std::uint8_t own_click,
                             std::function<void(Tandor&, ui::Window&)> action) {
  // Captured weakly, so a listener left in an element doesn't prolong the model's life.
  std::weak_ptr<Tandor> weak = model;
  return [weak, own_click, action = std::move(action)](ui::MouseEvent& e, ui::Window& w) {
    run_home_listener(weak, e, w, own_click, action);
  };
}

}  // namespace tandor::tray
