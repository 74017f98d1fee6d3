/*
 * Answers a close request: lets it through, or minimises the window and refuses it.
 */
#include "tray/src/main/close_request.hpp"

namespace tandor::tray {

bool on_main_window_should_close(const std::weak_ptr<Tandor>& model, ui::Window& window, bool tray_available) {
  if (model.expired() || !tray_available) return true;
  window.minimise();
  return false;
}

}  // namespace tandor::tray
