#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandor::tray::presence {

// "ws://host/..." gives "http://host/presence" and "wss://" gives "https://"; any other scheme
// (letter case counts), no "://" or an empty authority give nothing.
std::optional<std::string> presence_url(std::string_view relay_url);

// The friends endpoint beside it: "{scheme}://{host}/friends".
std::optional<std::string> friends_url(std::string_view relay_url);

}  // namespace tandor::tray::presence
