#pragma once
// Who else is watching: each roster-taking viewer's view of the room, published into its roster
// slot only when it changed, so a viewer gets one frame per real change.

#include <unordered_map>
#include <string>

#include "signal/src/message/signal.hpp"
#include "relay/src/rooms/room_table.hpp"

namespace tandor::relay {

// Under the room table's lock; never waits.
void fan_out_roster(const std::unordered_map<std::string, Viewer>& viewers);

}  // namespace tandor::relay
