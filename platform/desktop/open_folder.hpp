#pragma once
// Showing a folder in the user's file manager through the desktop's opener (see xdg_open.hpp).

#include <chrono>
#include <filesystem>
#include <string>

#include "common/error.hpp"

namespace tandor::platform {

// Fails when `folder` is not an existing folder, or as start_opener does. A relative path is
// made absolute first, so it never reads as an option.
Status open_folder(const std::filesystem::path& folder, const std::string& opener = "xdg-open",
                   std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

}  // namespace tandor::platform
