/*
 * Searches the list by id from the front; a replaced entry keeps its position, so an update does
 * not save it from being dropped first.
 */
#include "tray/src/session/remember_profile.hpp"

#include <algorithm>

namespace tandor::tray {

void remember_profile(std::vector<Friend>& list, Friend profile) {
  auto same = std::find_if(list.begin(), list.end(), [&](const Friend& f) { return f.id == profile.id; });
  if (same != list.end()) {
    *same = std::move(profile);
    return;
  }
  if (list.size() == kRememberedProfiles) list.erase(list.begin());
  list.push_back(std::move(profile));
}

}  // namespace tandor::tray
