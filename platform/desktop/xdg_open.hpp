#pragma once
// Handing an address or a folder to the desktop's opener: xdg-open started by argument vector
// (never a shell), its standard streams on /dev/null, in a session of its own, and not supervised
// beyond a short wait.

#include <chrono>
#include <string>

#include "common/error.hpp"

namespace tandor::platform {

// Starts `opener` (looked up on PATH) with `target` as its one argument. Fails when it cannot be
// started or exits unsuccessfully within `wait`; a child still running then is left to finish and
// is reaped in the background. `target` must not begin with "-", or the opener reads an option.
Status start_opener(const std::string& target, const std::string& opener, std::chrono::milliseconds wait);

}  // namespace tandor::platform
