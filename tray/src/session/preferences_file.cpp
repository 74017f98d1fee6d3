#include "tray/src/session/preferences_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>

#include "common/atomic_file.hpp"
#include "common/read_file.hpp"
#include "tray/src/session/session_paths.hpp"

namespace tandor::tray {
namespace {

// The unreadable file keeps its bytes for the user to look at; a failure to move it is added to
// the load error (a folder that refuses a rename refuses the save's rename too).
void move_aside(const std::filesystem::path& path, const Clock& clock, LoadedPreferences& loaded) {
  const std::string aside = fmt::format("{}.bad-{}", path.string(), unix_millis(clock.wall_now()));
  if (std::rename(path.c_str(), aside.c_str()) == 0) {
    loaded.moved_aside_to = aside;
    return;
  }
  loaded.error = std::move(*loaded.error).caused_by(system_error("move the unreadable file aside", errno));
}

LoadedPreferences read_stored_preferences(const Clock& clock) {
  LoadedPreferences loaded;
  auto path = preferences_path();
  if (!path) {
    loaded.error = path.error();
    return loaded;
  }
  auto bytes = read_whole_file(*path);
  if (!bytes) {
    if (bytes.error() == ENOENT || bytes.error() == ENOTDIR) return loaded;
    loaded.error = system_error(fmt::format("read preferences {}", path->string()), bytes.error());
    move_aside(*path, clock, loaded);
    return loaded;
  }
  auto read = read_preferences(*bytes);
  if (!read) {
    loaded.error = Error(fmt::format("parse preferences {}", path->string())).caused_by(read.error());
    move_aside(*path, clock, loaded);
    return loaded;
  }
  loaded.preferences = std::move(*read);
  return loaded;
}

}  // namespace

LoadedPreferences load_preferences(const Clock& clock) {
  LoadedPreferences loaded = read_stored_preferences(clock);
  if (!loaded.preferences.locale) loaded.preferences.locale = detect_system_language();
  return loaded;
}

Status save_preferences(Preferences& preferences, const std::optional<SignedInLists>& signed_in) {
  if (signed_in) store_signed_in_lists(preferences, *signed_in);
  auto path = preferences_path();
  if (!path) return fail(path.error());
  // The folder also holds session.json and its token.
  return replace_file_atomically(*path, write_preferences(preferences),
                                 AtomicWriteOptions{.noun = "preferences", .file_mode = 0600, .folder_mode = 0700});
}

}  // namespace tandor::tray
