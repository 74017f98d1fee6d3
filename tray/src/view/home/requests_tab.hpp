#pragma once
// The Requests tab: requests others sent (INCOMING) above those the user sent (SENT), each row
// with its buttons; or one card when there are none either way.

#include <memory>
#include <string_view>
#include <vector>

#include "platform/ui/element.hpp"
#include "platform/ui/window.hpp"
#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

ui::Element render_request_section(const std::shared_ptr<Tandor>& model, std::string_view title,
                                   const std::vector<Contact>& entries, bool incoming, std::string_view empty_text,
                                   ui::Window& window);

ui::Element render_requests_tab(const std::shared_ptr<Tandor>& model, ui::Window& window);

}  // namespace tandor::tray
