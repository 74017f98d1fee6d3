#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.hpp"

namespace tandor::updater {

// The "--parent" value: an optional "+", then decimal digits only, within the unsigned 32-bit
// range. Fails with "invalid parent PID" over the number's fault.
Result<std::uint32_t> parse_parent_pid(std::string_view text);

}  // namespace tandor::updater
