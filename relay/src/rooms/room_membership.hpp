#pragma once
// Who sits in a room: a host opens it, viewers join and leave, and the room closes with its host.
// Each section runs under the room table's lock; the connection's end is `leave_room`.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "relay/src/rooms/peer_loop.hpp"
#include "relay/src/rooms/room_table.hpp"
#include "relay/src/usage/meter.hpp"

namespace tandor::relay {

enum class JoinOutcome { Admitted, UnknownCode, Full };

// Opens a room hosted by the connection under a fresh code.
OpenedRoom open_section(const PeerState& state, const RoomGuard& guard, std::vector<std::string> visible_to,
                        std::string diagnostic_session);

// The table section of a `join` with a normalized code: answers the client and, when the room has
// a seat, seats it. Only an admission changes `version`: refusals must not wake presence waiters.
// An error when a queue refused a message the join needs.
Result<JoinOutcome> join_section(PeerState& state, const RoomGuard& guard, const std::string& code, bool watch_roster);

// A viewer leaving: its seat goes, its host is told, and the viewers left get the new roster.
void leave_section(const RoomGuard& guard, const Membership& membership, const std::shared_ptr<usage::Meter>& meter);

// A host leaving: its room goes from the table and is returned, so its viewers are told outside the lock.
std::optional<Room> close_section(const RoomGuard& guard, const Membership& membership,
                                  const std::shared_ptr<usage::Meter>& meter);

// Tells each viewer of a closed room that the stream ended.
void tell_stream_ended(const Room& closed);

// A connection's end: a viewer leaves its room, a host's room closes.
boost::asio::awaitable<void> leave_room(RoomTable& table, const Membership& membership,
                                        const std::shared_ptr<usage::Meter>& meter);

}  // namespace tandor::relay
