#pragma once
// The per-user folders, shared by the engine and the desktop client so both find the same
// files: roaming configuration, local state, and a private temporary folder.

#include <filesystem>

#include "common/error.hpp"

namespace tandor::paths {

// The XDG variables below count only when they hold an absolute path.

// $APPDATA/tandor when APPDATA is set (taken verbatim, even empty), else
// $XDG_CONFIG_HOME/tandor, else ~/.config/tandor. Fails with "APPDATA is not set".
Result<std::filesystem::path> roaming_dir();

// $LOCALAPPDATA/tandor, else $XDG_STATE_HOME/tandor, else ~/.local/state/tandor.
// Fails with "LOCALAPPDATA is not set".
Result<std::filesystem::path> local_dir();

// $XDG_RUNTIME_DIR/tandor or /tmp/tandor-<uid>: created 0700 and refused unless it is a real
// folder owned by this user and closed to others.
Result<std::filesystem::path> private_temp_dir();

// Creates `folder` and its missing parents. The last component gets `mode` and, when it
// already existed, is narrowed to `mode` (a folder that holds tokens must stay private); an
// existing one that is a link or belongs to another user is refused.
Status create_private_folder(const std::filesystem::path& folder, unsigned mode);

}  // namespace tandor::paths
