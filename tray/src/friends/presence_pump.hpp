#pragma once
// The presence long-poll as the event pump drives it each tick: the retired worker joined, the
// running one's answer applied to the friends record, and the next poll started when due.

#include "tray/src/friends/friend_sync.hpp"
#include "tray/src/presence/presence_state.hpp"

namespace tandor::tray {

inline constexpr std::chrono::seconds kPresenceRetryDelay{15};

// An answer stores its revision for the next poll, replaces the presence of every friend and
// takes the names and avatar addresses it brings (then preferences are saved); 401 signs out; any
// other failure is kept as the presence error and the next poll waits 15 s.
SyncEffects pump_presence(presence::PresenceState& presence, FriendsState& friends, const SyncContext& context);

}  // namespace tandor::tray
