#pragma once
// The records of the relay's /friends API as the client keeps them: a change the user asked for,
// the three lists of a refresh, and what one request came to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tray/src/presence/presence_poll.hpp"

namespace tandor::tray {

enum class FriendActionKind : std::uint8_t { Request = 0, Accept = 1, Decline = 2, Cancel = 3, Remove = 4 };

std::string_view wire_name(FriendActionKind kind);

struct FriendAction {
  std::string target_id;
  std::optional<std::string> revision;  // of the relationship acted on; none for a new request
  FriendActionKind kind = FriendActionKind::Request;
  friend bool operator==(const FriendAction&, const FriendAction&) = default;
};

// {"action":…,"target_id":…,"revision":… or null}, compact.
std::string friend_action_body(const FriendAction& action);

struct Contact {
  std::string id;
  std::string name;
  std::optional<std::string> avatar_url;
  std::string revision;
  friend bool operator==(const Contact&, const Contact&) = default;
};

struct FriendLists {
  std::vector<Contact> friends;
  std::vector<Contact> incoming;
  std::vector<Contact> outgoing;
  friend bool operator==(const FriendLists&, const FriendLists&) = default;
};

using FriendsError = presence::PresenceError;

struct ActionDone {
  friend bool operator==(const ActionDone&, const ActionDone&) = default;
};
struct FriendsFailed {
  FriendsError error;
  friend bool operator==(const FriendsFailed&, const FriendsFailed&) = default;
};
using FriendsOutcome = std::variant<FriendLists, ActionDone, FriendsFailed>;

}  // namespace tandor::tray
