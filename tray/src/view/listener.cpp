#include "tray/src/view/listener.hpp"

#include "platform/ui/window.hpp"

namespace tandor::tray {

void run_view_listener(const std::weak_ptr<Tandor>& weak, ui::EventFlow& event, ui::Window& window,
                       std::uint8_t own_click, const std::function<void(Tandor&)>& action) {
  auto model = weak.lock();
  if (!model) return;
  // Both readings come before the action, which may change the window's state.
  const bool active = window.active();
  const Screen before = model->screen;
  action(*model);
  window.request_redraw();
  event.stop_propagation();
  if (!active || !model->root_focus) return;
  if (model->screen != before)
    model->hooks.click(navigation_click(before, model->screen));
  else if (own_click != kNoClick)
    model->hooks.click(own_click);
}

ui::MouseListener view_click(const std::shared_ptr<Tandor>& model, std::uint8_t own_click,
                             std::function<void(Tandor&)> action) {
  std::weak_ptr<Tandor> weak = model;
  return [weak, own_click, action = std::move(action)](ui::MouseEvent& e, ui::Window& w) {
    run_view_listener(weak, e, w, own_click, action);
  };
}

}  // namespace tandor::tray
