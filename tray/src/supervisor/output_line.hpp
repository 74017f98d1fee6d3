#pragma once
// Engine commands may print log lines around the one line a caller reads (a JSON array or
// object): that line is the first whose text, after leading white space, begins with a given
// character. Lines end at a line feed, a carriage return before it dropped.

#include <optional>
#include <string_view>

namespace tandor::tray {

// The whole line, its leading white space included; nothing when no line qualifies.
std::optional<std::string_view> first_line_opening_with(std::string_view text, char opening);

}  // namespace tandor::tray
