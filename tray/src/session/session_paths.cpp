#include "tray/src/session/session_paths.hpp"

#include "common/paths.hpp"

namespace tandor::tray {

std::optional<std::filesystem::path> session_path() {
  auto folder = paths::roaming_dir();
  if (!folder) return std::nullopt;
  return *folder / "session.json";
}

Result<std::filesystem::path> preferences_path() {
  auto folder = paths::roaming_dir();
  if (!folder) return fail(folder.error());
  return *folder / "preferences.json";
}

}  // namespace tandor::tray
