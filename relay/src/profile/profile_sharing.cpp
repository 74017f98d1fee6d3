/*
 * Switches a viewer's profile sharing and later puts its downloaded avatar into the roster. Both
 * functions find the viewer's entry under the room-table guard, change it, and only then fan the
 * roster out. The first returns a URL instead of downloading, so the guard isn't held for a
 * download.
 */
#include "relay/src/profile/profile_sharing.hpp"

#include <utility>

#include "relay/src/roster/fan_out.hpp"

namespace tandor::relay {
namespace {

struct Found {
  Room* room = nullptr;
  RosterEntry* entry = nullptr;
};

Found find_entry(const RoomGuard& guard, const Membership& membership) {
  Room* room = find_room(guard.rooms(), membership.code);
  if (!room || !membership.peer_id) return {};
  auto viewer = room->viewers.find(*membership.peer_id);
  if (viewer == room->viewers.end() || !viewer->second.roster_entry) return {};
  return Found{.room = room, .entry = &*viewer->second.roster_entry};
}

bool attempt_due(const RosterEntry& entry, Clock::MonotonicTime now) {
  return !entry.last_avatar_attempt || now - *entry.last_avatar_attempt >= kAvatarAttemptSpacing;
}

}  // namespace

std::optional<std::string> share_viewer_profile(const RoomGuard& guard, const Membership& membership, bool enabled,
                                                Clock::MonotonicTime now) {
  // Bumped even when nothing changes below; cached host routes are then looked up again.
  guard.bump_version();
  Found found = find_entry(guard, membership);
  // An entry without a display name can't switch, and repeating the current choice causes no
  // fan-out.
  if (!found.entry || !found.entry->display_name || found.entry->sharing_profile == enabled) return std::nullopt;
  RosterEntry& entry = *found.entry;
  entry.sharing_profile = enabled;
  std::optional<std::string> download;
  // After an attempt at 10 s, 14 s is too early and 15 s is due. An avatar stored earlier is
  // reused.
  if (enabled && !entry.avatar && entry.avatar_url && attempt_due(entry, now)) {
    entry.last_avatar_attempt = now;
    download = entry.avatar_url;
  }
  fan_out_roster(found.room->viewers);
  return download;
}

void store_viewer_avatar(const RoomGuard& guard, const Membership& membership, const RosterSlot& own_slot,
                         std::string avatar) {
  guard.bump_version();
  Found found = find_entry(guard, membership);
  if (!found.entry || !found.entry->sharing_profile || found.entry->roster_slot != own_slot) return;
  found.entry->avatar = std::make_shared<const std::string>(std::move(avatar));
  fan_out_roster(found.room->viewers);
}

}  // namespace tandor::relay
