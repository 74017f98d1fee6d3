/*
 * Works out what a caller may see of the accounts it lists. load_presence fetches the caller's
 * relationships, sorts the listed ids into accepted and unrelated, and hands both sets to
 * collect_room_presence, which runs read_rooms under the room table's lock. The sets stay in the
 * result, so a later look at the rooms can reuse them without another friend query.
 */
#include "relay/src/presence/presence_load.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "relay/src/friends/friend_query.hpp"
#include "relay/src/friends/friends_routes.hpp"

namespace tandor::relay::presence {
namespace {

// The room picked so far for one host. Its pointers aim into the Rooms map, so it must not be kept
// once the lock is given up.
struct LiveRoom {
  bool full = false;
  const std::string* code = nullptr;
  const relay::Room* room = nullptr;
};

// A room that is not full wins, then the smaller code, so the choice does not depend on the
// order the map happens to hold the rooms in.
bool better_room(const LiveRoom& candidate, const LiveRoom& kept) {
  // A full "AAA" loses to a free "BBB"; when both are free, "AAA" wins.
  if (candidate.full != kept.full) return !candidate.full;
  return *candidate.code < *kept.code;
}

// A viewer without a close flag counts as not closing.
bool is_closing(const relay::Viewer& viewer) {
  return viewer.handle.close_flag && viewer.handle.close_flag->subscribe().get();
}

// The first loop indexes the rooms by host and watcher, the second walks the ids, so the answer
// follows the list's order and repeats. Names, avatars and codes are copied into the entries,
// which therefore stay valid after the lock is gone.
std::vector<PresenceEntry> read_rooms(const relay::Rooms& rooms, const std::string& caller_id,
                                      const std::vector<std::string>& ids, const IdSet& accepted_ids,
                                      const IdSet& unrelated_ids, bool watching) {
  std::unordered_map<std::string, LiveRoom> live_hosts;
  IdSet watching_ids;
  for (const auto& [code, room] : rooms) {
    if (watching) {
      for (const auto& [peer_id, viewer] : room.viewers) {
        // Watching is kept to accepted friends: an unrelated host who named the caller can show as
        // live, but not as watching.
        if (!viewer.account_id || !accepted_ids.contains(*viewer.account_id)) continue;
        // Hosts listed among the viewers of their own room are not watching it, and viewers on
        // their way out no longer count.
        if (room.host_id == viewer.account_id || is_closing(viewer)) continue;
        watching_ids.insert(*viewer.account_id);
      }
    }
    // This skip comes after the viewer scan, so friends watching in a room without a host id are
    // still found.
    if (!room.host_id) continue;
    const std::string& host_id = *room.host_id;
    const bool shown = accepted_ids.contains(host_id) ||
                       (unrelated_ids.contains(host_id) &&
                        std::find(room.visible_to.begin(), room.visible_to.end(), caller_id) != room.visible_to.end());
    if (!shown) continue;
    // The size takes in viewers that are closing, so a room stays full until they are removed.
    const LiveRoom candidate{.full = room.viewers.size() >= relay::kMaxViewersPerRoom, .code = &code, .room = &room};
    auto [kept, inserted] = live_hosts.try_emplace(host_id, candidate);
    if (!inserted && better_room(candidate, kept->second)) kept->second = candidate;
  }

  std::vector<PresenceEntry> entries;
  entries.reserve(ids.size());
  for (const std::string& id : ids) {
    PresenceEntry entry{.id = id};
    // Hosting comes before watching: a friend who streams and also watches another room is shown
    // as live or full.
    if (auto live = live_hosts.find(id); live != live_hosts.end()) {
      entry.name = live->second.room->host_name;
      entry.avatar_url = live->second.room->host_avatar;
      entry.state = live->second.full ? PresenceState::Full : PresenceState::Live;
      if (!live->second.full) entry.code = *live->second.code;
    } else if (watching_ids.contains(id)) {
      entry.state = PresenceState::Watching;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

boost::asio::awaitable<std::vector<PresenceEntry>> collect_room_presence(relay::RoomTable& rooms,
                                                                         std::string caller_id,
                                                                         std::vector<std::string> ids,
                                                                         IdSet accepted_ids, IdSet unrelated_ids,
                                                                         bool watching) {
  if (ids.empty()) co_return std::vector<PresenceEntry>{};
  // A reader: the version stays as it is.
  auto section = [&](relay::RoomGuard& guard) {
    return read_rooms(guard.rooms(), caller_id, ids, accepted_ids, unrelated_ids, watching);
  };
  auto pass = rooms.with_lock(std::move(section));
  co_return co_await std::move(pass);
}

boost::asio::awaitable<friends::SocialResult<LoadedPresence>> load_presence(server::AppState state,
                                                                            auth::Identity caller,
                                                                            std::vector<std::string> ids,
                                                                            bool watching) {
  const friends::SocialStore store = friends::social_store(state);
  auto relationships = co_await friends::query_friendships(store, caller.id);
  if (!relationships) co_return std::unexpected(std::move(relationships.error()));

  std::unordered_map<std::string, friends::RelationshipState> standing;
  for (const friends::Relationship& relationship : *relationships) {
    // The caller can be on either side of a record, so the party of interest is the side that is
    // not the caller.
    const auth::Identity& other =
        relationship.sender.id == caller.id ? relationship.recipient : relationship.sender;
    standing.insert_or_assign(other.id, relationship.state);
  }

  LoadedPresence loaded{.account_id = caller.id};
  // An id whose relationship is in another state goes into neither set, and read_rooms then leaves
  // it offline. With A accepted, B in some other state and C without a record, the sets are {A}
  // and {C}.
  for (const std::string& id : ids) {
    auto found = standing.find(id);
    if (found == standing.end()) {
      loaded.unrelated_ids.insert(id);
    } else if (found->second == friends::RelationshipState::Accepted) {
      loaded.accepted_ids.insert(id);
    }
  }
  // The list is given up here, after the loop above has finished with it. The two sets are copied,
  // because the result keeps them.
  auto entries = collect_room_presence(*state.room_table, loaded.account_id, std::move(ids), loaded.accepted_ids,
                                       loaded.unrelated_ids, watching);
  loaded.entries = co_await std::move(entries);
  loaded.revision = presence_revision(loaded.entries);
  co_return loaded;
}

}  // namespace tandor::relay::presence
