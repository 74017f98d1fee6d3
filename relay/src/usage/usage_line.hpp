#pragma once

#include <string>
#include <string_view>

#include "relay/src/usage/usage_window.hpp"

namespace tandor::relay::usage {

inline constexpr std::string_view kUsageLinePrefix = "[tandor_usage_v1] ";

// The usage line for `window` without its line feed: the prefix, then the nine members as one
// compact JSON object, in the order collectors expect.
std::string usage_line(const UsageWindow& window);

}  // namespace tandor::relay::usage
