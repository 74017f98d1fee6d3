#pragma once

#include <optional>
#include <string>

namespace tandor {

// The variable's value when it is set and valid UTF-8; nothing otherwise.
std::optional<std::string> env_text(const char* name);

// True when the variable is set at all, whatever its bytes.
bool env_is_set(const char* name);

}  // namespace tandor
