/*
 * Decides whether a friend change may be queued and answers a refusal with a notice in the user's
 * language. Checks run from the account, through the known lists, to the state of the sync, and
 * the first that fails picks the notice. An accepted change is stored with the account that asked
 * for it and returns empty effects.
 */
#include "tray/src/friends/queue_friend_action.hpp"

#include <algorithm>

namespace tandor::tray {
namespace {

template <class List>
bool holds_id(const List& list, const std::string& id) {
  return std::any_of(list.begin(), list.end(), [&](const auto& entry) { return entry.id == id; });
}

QueueEffects notice(NoticeKind kind, Language language, std::string_view english, bool open_requests = false) {
  return QueueEffects{FriendsNotice{kind, std::string(localized(language, english))}, open_requests};
}

}  // namespace

QueueEffects queue_friend_action(FriendsState& state, const std::optional<Session>& session, Language language,
                                 FriendActionKind kind, std::string target_id, std::optional<std::string> revision) {
  if (!session) return notice(NoticeKind::Error, language, "Sign in with Discord to manage friends.");
  if (target_id == session->id) return notice(NoticeKind::Error, language, "That is your own account.");
  // Only a new request is compared with the lists; the other kinds are queued without checking
  // that the target is in one.
  if (kind == FriendActionKind::Request) {
    if (holds_id(state.friends, target_id)) return notice(NoticeKind::Info, language, "You are already friends.");
    if (holds_id(state.friend_lists.incoming, target_id)) {
      return notice(NoticeKind::Info, language, "They already sent you a request. Accept it in Requests.", true);
    }
    if (holds_id(state.friend_lists.outgoing, target_id)) {
      return notice(NoticeKind::Info, language, "Your friend request is already pending.", true);
    }
  }
  // A change counts as busy from queueing until its in-flight copy is cleared, so a second one is
  // refused, never stacked or overwritten.
  const bool busy = state.pending_friend_action || state.friend_action_in_flight;
  if (!busy && state.friends_loaded) {
    state.pending_friend_action = FriendAction{std::move(target_id), std::move(revision), kind};
    state.pending_action_account = session->id;
    return {};
  }
  // Reached when a change is under way or the lists have not loaded; if both hold, the notice
  // about the running change wins.
  if (!busy) return notice(NoticeKind::Info, language, "Wait for friends to sync, then try again.");
  return notice(NoticeKind::Info, language, "A friend change is being saved. Please wait.");
}

void drop_queued_friend_action(FriendsState& state) {
  state.pending_friend_action.reset();
  // A change already sent finishes under the old token; its outcome is dropped with the worker.
  state.friend_action_in_flight.reset();
}

}  // namespace tandor::tray
