#pragma once
// The Home screen: the streaming strip, the sign-in card or the tab header with the friend-code
// buttons, the friend sync error, the suggestion card, the Friends or Requests tab, the two big
// buttons, the friend menu and the account footer, in one column.

#include <memory>

#include "platform/ui/element.hpp"
#include "platform/ui/window.hpp"
#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

ui::Element render_home_view(const std::shared_ptr<Tandor>& model, ui::Window& window);

}  // namespace tandor::tray
