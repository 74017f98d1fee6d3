#pragma once
// The name other viewers of a stream see for an account.

#include <optional>
#include <string>
#include <string_view>

namespace tandor::relay {

inline constexpr std::size_t kDisplayNameLength = 32;  // scalar values

// Hidden and direction-changing characters go everywhere, then leading White_Space; the first 32
// scalar values are kept and trailing White_Space dropped. Nothing when no name is left.
// Ill-formed bytes count as U+FFFD.
std::optional<std::string> sanitize_display_name(std::string_view name);

}  // namespace tandor::relay
