#pragma once
// The block of one settings choice: its title with the current value, the selector, and a
// one-line description. The value and the description fade in anew whenever their text changes.

#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/element.hpp"

namespace tandor::tray {

ui::Element render_setting_option(std::string_view title, std::optional<std::string> value, ui::Element selector,
                                  std::string_view description);

}  // namespace tandor::tray
