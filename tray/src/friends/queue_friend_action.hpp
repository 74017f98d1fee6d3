#pragma once
// Accepting or refusing a friend change the user asked for; an accepted one waits as the one
// pending change until the friend sync sends it. Nothing here touches the network.

#include <optional>
#include <string>

#include "tray/src/friends/friends_state.hpp"
#include "tray/src/friends/friends_text.hpp"
#include "tray/src/i18n/language.hpp"
#include "tray/src/session/client_session.hpp"

namespace tandor::tray {

struct QueueEffects {
  std::optional<FriendsNotice> notice;
  bool open_requests = false;  // switch to Home, tab Requests
  friend bool operator==(const QueueEffects&, const QueueEffects&) = default;
};

QueueEffects queue_friend_action(FriendsState& state, const std::optional<Session>& session, Language language,
                                 FriendActionKind kind, std::string target_id, std::optional<std::string> revision);

// Drops the change still waiting to be sent, so it can never go out with another account's
// token; the shell calls it at sign-out and at an account switch.
void drop_queued_friend_action(FriendsState& state);

}  // namespace tandor::tray
