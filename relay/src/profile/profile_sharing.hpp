#pragma once
// A viewer's choice to show its name and avatar to the other viewers of its stream, and the
// arrival of a downloaded avatar. Both run as room-table sections.

#include <chrono>
#include <optional>
#include <string>

#include "common/clock.hpp"
#include "relay/src/rooms/peer_handle.hpp"
#include "relay/src/rooms/room_table.hpp"

namespace tandor::relay {

// A viewer starts at most one avatar download per this spacing.
inline constexpr auto kAvatarAttemptSpacing = std::chrono::seconds(5);

// `shareviewerprofile` from the viewer `membership` names. Returns the avatar URL to download
// now, if one is due; the caller then replaces any download in progress with it.
std::optional<std::string> share_viewer_profile(const RoomGuard& guard, const Membership& membership, bool enabled,
                                                Clock::MonotonicTime now);

// Stores a downloaded avatar, but only while the viewer still shares its profile and the entry is
// still this connection's (`own_slot`): a late download for a departed viewer is dropped.
void store_viewer_avatar(const RoomGuard& guard, const Membership& membership, const RosterSlot& own_slot,
                         std::string avatar);

}  // namespace tandor::relay
