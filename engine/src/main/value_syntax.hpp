#pragma once
// An option's text as typed, its default or its environment value, converted to its kind.

#include <string_view>

#include "common/error.hpp"
#include "engine/src/main/arg_matches.hpp"
#include "engine/src/main/option_specs.hpp"

namespace tandor::engine {

// Converts one option's text as typed (or its default or environment value) to its kind.
// The error message is the reason shown after the offending value.
Result<OptionValue> convert_value(const OptionSpec& option, std::string_view text);

}  // namespace tandor::engine
