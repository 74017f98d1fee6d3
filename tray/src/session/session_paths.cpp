/*
 * Appends the file name to the roaming folder, passing a failed folder lookup on to the caller.
 */
#include "tray/src/session/session_paths.hpp"

#include "common/paths.hpp"

namespace tandor::tray {

Result<std::filesystem::path> preferences_path() {
  auto folder = paths::roaming_dir();
  if (!folder) return fail(folder.error());
  return *folder / "preferences.json";
}

}  // namespace tandor::tray
