#pragma once
// Reading preferences.json once at start-up and replacing it whole at every save.

#include <optional>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "tray/src/session/preferences.hpp"

namespace tandor::tray {

struct LoadedPreferences {
  Preferences preferences;           // the defaults after a failure
  std::optional<Error> error;        // "read preferences {path}" or "parse preferences {path}"
  std::optional<std::string> moved_aside_to;  // where an unreadable file now lies
};

// A missing file or folder gives the defaults silently; without a stored locale the system
// language is taken, so that the next save stores it. A file that cannot be read or
// understood is renamed to "preferences.json.bad-{unix ms}" first, so that the next save
// cannot overwrite every account's friends because of one bad value.
LoadedPreferences load_preferences(const Clock& clock);

// Stores the signed-in account's lists (when there is one) into `preferences`, then writes the
// whole file atomically. The error's outermost message is one of the fixed step texts.
Status save_preferences(Preferences& preferences, const std::optional<SignedInLists>& signed_in);

}  // namespace tandor::tray
