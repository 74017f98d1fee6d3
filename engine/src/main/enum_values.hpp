#pragma once
// The members of each enumeration in order, as the command line lists them.

#include <vector>

#include "engine/src/main/option_specs.hpp"

namespace tandor::engine {

std::vector<PossibleValue> viewer_profile_values();
std::vector<PossibleValue> vignette_values();
std::vector<PossibleValue> fail_at_values();

}  // namespace tandor::engine
