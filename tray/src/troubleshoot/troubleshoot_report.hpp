#pragma once
// The plain-text troubleshoot report for "Copy report" and "Send report"; always English.

#include <optional>
#include <string>
#include <string_view>

#include "tray/src/troubleshoot/troubleshoot_state.hpp"

namespace tandor::tray {

// Nothing while the state holds no run.
std::optional<std::string> compose_troubleshoot_report(const TroubleshootState& state, std::string_view short_build);

}  // namespace tandor::tray
