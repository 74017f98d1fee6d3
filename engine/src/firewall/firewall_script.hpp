#pragma once
// The firewall script's text (firewall_script.ps1 beside this file), built into the engine. It
// is handed to its interpreter on standard input and never written to disk.

#include <string_view>

namespace tandor::engine::firewall {

std::string_view firewall_script_text();

}  // namespace tandor::engine::firewall
