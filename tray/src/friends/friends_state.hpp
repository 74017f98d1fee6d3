#pragma once
// The friends record of the app model: the friend sync's worker and its queued and in-flight
// change, the relay's last lists, the friend list shown with its presence and pictures, the
// people met in sessions and the muted ids of the signed-in account.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "tray/src/background/worker_handle.hpp"
#include "tray/src/friends/avatar_picture.hpp"
#include "tray/src/http/pooled_http.hpp"
#include "tray/src/friends/friend_action.hpp"
#include "tray/src/presence/presence_reply.hpp"
#include "tray/src/session/friend.hpp"

namespace tandor::tray {

using FriendsWorker = WorkerHandle<FriendsOutcome>;

struct FriendsState {
  FriendsState() = default;
  FriendsState(const FriendsState&) = delete;
  FriendsState& operator=(const FriendsState&) = delete;
  // Stops and joins the worker within the "presence poll" deadline.
  ~FriendsState() { drop_friend_actions_worker(worker); }

  std::optional<FriendsWorker> worker;
  std::optional<FriendAction> pending_friend_action;
  std::string pending_action_account;  // who queued it; another account never sends it
  std::optional<FriendAction> friend_action_in_flight;
  Clock::MonotonicTime next_friends_sync{};
  std::optional<FriendsError> friends_error;
  bool friends_loaded = false;
  FriendLists friend_lists;
  std::vector<Friend> friends;  // in display order
  std::map<std::string, presence::Presence> presence_by_id;
  std::map<std::string, std::shared_ptr<const AvatarPicture>> friend_avatars;
  std::vector<Friend> people_seen;
  std::set<std::string> muted_stream_alert_friend_ids;
  std::shared_ptr<SharedBlockingClient> shared_blocking_client = std::make_shared<SharedBlockingClient>();
};

}  // namespace tandor::tray
