#pragma once
// The ACCOUNT row of Settings: the signed-in account with its picture and Sign out, or the
// invitation to sign in.

#include <memory>

#include "platform/ui/element.hpp"
#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

ui::Element render_account_row(const std::shared_ptr<Tandor>& model, ui::Window& window);

}  // namespace tandor::tray
