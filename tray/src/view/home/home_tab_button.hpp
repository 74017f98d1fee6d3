#pragma once
// One tab of the Home screen's strip: label, count, and on the shown tab an accent bar that grows
// from the centre. The caller attaches the tab stop and the click listener.

#include <cstdint>
#include <string_view>

#include "platform/ui/element.hpp"

namespace tandor::tray {

ui::Element home_tab_button(std::string_view id, std::string_view label, std::uint64_t count, bool active,
                            bool highlight);

}  // namespace tandor::tray
