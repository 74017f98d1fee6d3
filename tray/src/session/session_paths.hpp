#pragma once
// Where the client's two files lie: session.json (written by the engine's sign-in) and
// preferences.json, both in the per-user roaming folder.

#include <filesystem>
#include <optional>

#include "common/error.hpp"

namespace tandor::tray {

// Absent when the roaming folder cannot be named.
std::optional<std::filesystem::path> session_path();

// Fails with "APPDATA is not set", the environment error as its cause.
Result<std::filesystem::path> preferences_path();

}  // namespace tandor::tray
