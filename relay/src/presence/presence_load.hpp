#pragma once
// What a presence answer says: the caller's friend list decides whose streams it may see, the
// live rooms decide who is offline, live, full or watching.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "relay/src/auth/identity.hpp"
#include "relay/src/friends/social_error.hpp"
#include "relay/src/presence/presence_entry.hpp"
#include "relay/src/rooms/room_table.hpp"
#include "relay/src/server/app_state.hpp"

namespace tandor::relay::presence {

using IdSet = std::unordered_set<std::string>;

struct LoadedPresence {
  std::string account_id{};          // the caller
  std::vector<PresenceEntry> entries{};  // one per listed id, in list order
  std::string revision{};
  IdSet accepted_ids{};   // listed ids the caller is friends with
  IdSet unrelated_ids{};  // listed ids with no relationship to the caller at all
};

// One pass over the rooms under the room lock; the lock is not taken for an empty list. An
// accepted friend's stream shows whatever its visible_to says; an unrelated host's only when it
// named the caller; anyone else's never. Watching is reported only when `watching` is set.
boost::asio::awaitable<std::vector<PresenceEntry>> collect_room_presence(relay::RoomTable& rooms,
                                                                         std::string caller_id,
                                                                         std::vector<std::string> ids,
                                                                         IdSet accepted_ids, IdSet unrelated_ids,
                                                                         bool watching);

// Classifies the listed ids by the caller's relationships (the last record with a party decides)
// and reads the rooms. The friend query runs even for an empty list.
boost::asio::awaitable<friends::SocialResult<LoadedPresence>> load_presence(server::AppState state,
                                                                            auth::Identity caller,
                                                                            std::vector<std::string> ids,
                                                                            bool watching);

}  // namespace tandor::relay::presence
