#pragma once
// The footer's version line: the client's version and its build id, shortened to seven digits
// when it is a full commit hash.

#include <string>
#include <string_view>

#include "tray/src/i18n/ui_strings.hpp"

namespace tandor::tray {

std::string settings_version_line(const UiStrings& strings, std::string_view version, std::string_view build_id);

}  // namespace tandor::tray
