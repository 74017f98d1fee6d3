#pragma once

#include <vector>

#include "tray/src/session/friend.hpp"

namespace tandor::tray {

inline constexpr std::size_t kRememberedProfiles = 100;

// Upserts `profile` by id: an entry already there is replaced in place; a new one is appended,
// dropping the oldest first when the list holds exactly 100. A longer list (hand-edited) is
// never trimmed.
void remember_profile(std::vector<Friend>& list, Friend profile);

}  // namespace tandor::tray
