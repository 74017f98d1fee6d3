#pragma once
// The client side of the relay's /friends: one request per worker run, a change as a POST or a
// refresh of the three lists as a GET, every answer mapped to one outcome.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "tray/src/background/worker_handle.hpp"
#include "tray/src/http/pooled_http.hpp"
#include "tray/src/friends/friend_action.hpp"

namespace tandor::tray {

inline constexpr std::size_t kFriendListsLimit = 1'048'576;
inline constexpr std::size_t kFriendErrorTextLimit = 4'096;
inline constexpr std::size_t kFriendErrorDetailChars = 240;

struct FriendsJob {
  std::string url;  // "{scheme}://{host}/friends"
  std::string token;
  std::optional<FriendAction> action;  // none: a refresh
  std::shared_ptr<SharedBlockingClient> client_slot;
};

// One JSON array of contacts, in order.
json::Parsed<std::vector<Contact>> read_contact_list(const json::Value& value);
// The reply of a refresh: "friends", "incoming" and "outgoing", each required once.
Result<FriendLists> read_friend_lists(std::string_view body);

// A listing ends early once `cancel` is set; an action always runs to its answer, so a quit
// does not lose what the user asked for.
FriendsOutcome call_friends_api(const FriendsJob& job, const PooledHttp& client, const std::atomic<bool>* cancel = nullptr);

// The worker body: builds the shared client on first use, makes the one request, and sends its
// outcome unless the run was cancelled.
void friend_actions_worker(const FriendsJob& job, WorkerContext<FriendsOutcome> context);

}  // namespace tandor::tray
