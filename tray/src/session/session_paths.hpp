#pragma once
// Where the client's preferences.json lies, in the per-user roaming folder beside session.json
// (whose path is common/session's).

#include <filesystem>

#include "common/error.hpp"

namespace tandor::tray {

// Fails with "APPDATA is not set", the environment error as its cause.
Result<std::filesystem::path> preferences_path();

}  // namespace tandor::tray
