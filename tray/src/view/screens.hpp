#pragma once
// The bodies of the secondary screens, each drawn from the model once per frame.

#include <memory>

#include "platform/ui/element.hpp"
#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

ui::Element render_sign_in_landing(const std::shared_ptr<Tandor>& model, ui::Window& window);
ui::Element render_watching_view(const std::shared_ptr<Tandor>& model, ui::Window& window);
ui::Element render_streaming_view(const std::shared_ptr<Tandor>& model, ui::Window& window);
ui::Element render_share_picker(const std::shared_ptr<Tandor>& model, ui::Window& window);
ui::Element render_settings_view(const std::shared_ptr<Tandor>& model, ui::Window& window);

}  // namespace tandor::tray
