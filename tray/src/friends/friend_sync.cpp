/*
 * Keeps the friend lists in step with the relay through one background worker at a time. Each
 * sync_friends call either starts a run that is due or collects a finished one, and passes its
 * outcome to the matching apply function. Those update FriendsState and return SyncEffects, which
 * tell the caller what to save, show, play or restart. A queued change moves from
 * pending_friend_action to friend_action_in_flight when its run starts and is cleared when the run
 * is collected. Done or failed, a change makes the next refresh due at once.
 */
#include "tray/src/friends/friend_sync.hpp"

#include <algorithm>
#include <unordered_set>

#include "tray/src/friends/friend_list_order.hpp"
#include "tray/src/friends/friends_api.hpp"
#include "tray/src/i18n/fill_template.hpp"
#include "tray/src/presence/presence_url.hpp"

namespace tandor::tray {
namespace {

constexpr int kNewRequestCue = 6;
constexpr int kNewFriendCue = 7;

std::string_view action_done_text(FriendActionKind kind) {
  switch (kind) {
    case FriendActionKind::Request: return "Friend request sent. They can accept it in Requests.";
    case FriendActionKind::Accept: return "Friend request accepted. You are now on each other's friend lists.";
    case FriendActionKind::Decline: return "Friend request declined.";
    case FriendActionKind::Cancel: return "Friend request cancelled.";
    case FriendActionKind::Remove: return "Friend removed from both friend lists.";
  }
  return "";
}

FriendsNotice info(const SyncContext& context, std::string_view english) {
  return FriendsNotice{NoticeKind::Info, std::string(localized(context.language, english))};
}

// Drops the entries whose key is not in `ids`, so data kept per friend does not outlive the
// friendship.
template <class Map>
void keep_only(Map& map, const std::unordered_set<std::string>& ids) {
  std::erase_if(map, [&](const auto& entry) { return !ids.contains(entry.first); });
}

// Needs a session in the context, which sync_friends checks before calling. A run carries the
// queued change if there is one and is otherwise a plain refresh.
void start_worker_run(FriendsState& state, const SyncContext& context) {
  const auto now = context.clock.monotonic_now();
  auto url = presence::friends_url(context.relay_url);
  if (!url) {
    // The timer moves on here too, so without a queued change a bad address is tried again only
    // after the usual interval.
    state.friends_error = FriendsError(std::string("Invalid relay URL"));
    state.next_friends_sync = now + kFriendsSyncInterval;
    return;
  }
  if (state.pending_friend_action && state.pending_action_account != context.session->id) {
    state.pending_friend_action.reset();  // queued under another account
  }
  // Emptying the queue slot lets the user ask for another change during this run, while the copy
  // in flight is kept to word the notice at the end.
  state.friend_action_in_flight = std::exchange(state.pending_friend_action, std::nullopt);
  state.next_friends_sync = now + kFriendsSyncInterval;
  FriendsJob job{*url, context.session->token, state.friend_action_in_flight, state.shared_blocking_client};
  state.worker = start_worker<FriendsOutcome>(kFriendActionsWorker,
                                              [job = std::move(job)](WorkerContext<FriendsOutcome> worker) {
                                                friend_actions_worker(job, std::move(worker));
                                              });
}

SyncEffects apply_failure(FriendsState& state, const SyncContext& context, FriendsError error,
                          const std::optional<FriendAction>& action) {
  SyncEffects effects;
  state.friends_error = error;
  // After a failed change the lists on screen may be out of date, so they are fetched again right
  // away. A failed refresh keeps its normal interval.
  if (action) state.next_friends_sync = context.clock.monotonic_now();
  // An expired session takes precedence over the failure text, and its notice is handed over
  // separately to be shown after the sign-out.
  if (std::holds_alternative<presence::SessionExpired>(error)) {
    effects.sign_out = true;
    effects.after_sign_out = info(context, "Your session expired. Sign in with Discord to reconnect.");
  } else if (action) {
    // Shown only when the user asked for something; a failed background refresh just leaves its
    // error in friends_error.
    effects.notice = FriendsNotice{
        NoticeKind::Error,
        fill_template_error(localized(context.language, "Friend change failed: {}"), Error(std::get<std::string>(error)))};
  }
  return effects;
}

SyncEffects apply_action_done(FriendsState& state, const SyncContext& context, const std::optional<FriendAction>& action) {
  SyncEffects effects;
  // The reply to a change carries no lists, so the new state has to be fetched by a refresh that
  // is due now.
  state.next_friends_sync = context.clock.monotonic_now();
  state.friends_error.reset();
  if (!action) return effects;
  // Whatever the change was, its target no longer belongs among the suggestions.
  std::erase_if(state.people_seen, [&](const Friend& f) { return f.id == action->target_id; });
  effects.notice = info(context, action_done_text(action->kind));
  effects.save_preferences = true;
  return effects;
}

}  // namespace

// Replaces the stored lists with the relay's and works out what that means for the caller.
// `known_incoming` and `was_loaded` describe the state before this answer and must be captured
// before the call, because both are overwritten at the top.
SyncEffects apply_friend_lists(FriendsState& state, const SyncContext& context, FriendLists lists,
                               const std::vector<std::string>& known_incoming, bool was_loaded) {
  SyncEffects effects;
  state.friend_lists = std::move(lists);
  state.friends_loaded = true;
  state.friends_error.reset();

  std::vector<Friend> fresh;
  for (const Contact& c : state.friend_lists.friends) fresh.push_back({c.id, c.name, c.avatar_url});
  bool order_unchanged = true;
  if (context.session) {
    AccountFriends& account = context.preferences.friend_accounts[context.session->id];
    // The sort rewrites the account's order in place, so a copy is needed to see whether it
    // changed.
    const auto before = account.custom_friend_order;
    fresh = sort_by_custom_order(std::move(fresh), account.custom_friend_order);
    order_unchanged = before == account.custom_friend_order;
  }
  // Compared after sorting, so with a custom order a mere change in the relay's sequence does not
  // count as a change.
  const bool changed = fresh != state.friends;
  std::unordered_set<std::string> old_ids;
  for (const Friend& f : state.friends) old_ids.insert(f.id);
  std::unordered_set<std::string> ids;
  for (const Friend& f : fresh) ids.insert(f.id);
  // Must be worked out before state.friends is replaced. It needs an earlier load, as otherwise
  // the whole first list would look new.
  const bool new_friend =
      was_loaded && !fresh.empty() &&
      (state.friends.empty() || std::any_of(fresh.begin(), fresh.end(), [&](const Friend& f) { return !old_ids.contains(f.id); }));

  state.friends = std::move(fresh);
  keep_only(state.friend_avatars, ids);
  keep_only(state.presence_by_id, ids);
  std::erase_if(state.people_seen, [&](const Friend& f) { return ids.contains(f.id); });

  if (changed) {
    effects.save_preferences = true;
    effects.restart_presence = true;
  } else {
    // The friends can be the same while the order changed, for instance when it still named a
    // former friend; the tidied order is then saved.
    effects.save_preferences = !(order_unchanged && was_loaded);
    // The first answer starts presence afresh even if it equals the list already held from the
    // preferences.
    effects.restart_presence = !was_loaded;
  }
  // The first answer stays silent: requests that were already waiting are not announced as new.
  if (!was_loaded) return effects;
  const auto& incoming = state.friend_lists.incoming;
  // Known 1 and 2 with incoming 2 and 3 reports a new request because of 3; incoming 2 alone
  // reports nothing.
  const bool new_request =
      !incoming.empty() && (known_incoming.empty() || std::any_of(incoming.begin(), incoming.end(), [&](const Contact& c) {
                              return std::find(known_incoming.begin(), known_incoming.end(), c.id) == known_incoming.end();
                            }));
  // One answer gives at most one cue, and a new request wins over a new friend because it needs a
  // response.
  if (new_request) {
    effects.cue = kNewRequestCue;
    effects.notice = info(context, "New friend request. Open Requests on Home to respond.");
  } else if (new_friend) {
    effects.cue = kNewFriendCue;
  }
  return effects;
}

SyncEffects sync_friends(FriendsState& state, const SyncContext& context) {
  std::vector<std::string> known_incoming;
  for (const Contact& c : state.friend_lists.incoming) known_incoming.push_back(c.id);
  const bool was_loaded = state.friends_loaded;
  // Needed only to start a run. A finished worker is collected even without a session.
  const bool credentials = context.session && !context.signing_in;

  if (!state.worker) {
    if (!credentials) return {};
    // A queued change does not wait for the timer; a plain refresh does.
    if (!state.pending_friend_action && context.clock.monotonic_now() < state.next_friends_sync) return {};
    start_worker_run(state, context);
    return {};
  }
  if (!reap_finished_worker(*state.worker, kFriendActionsWorker, context.clock)) return {};
  std::optional<FriendsOutcome> outcome;
  // The result of a cancelled run is never read, so it cannot overwrite the state.
  if (!state.worker->cancelled()) outcome = state.worker->results.try_take();
  state.worker.reset();
  // Cleared whatever the outcome, so a change whose run was cancelled or gave no result is not
  // sent again.
  const std::optional<FriendAction> action = std::exchange(state.friend_action_in_flight, std::nullopt);
  if (!outcome) return {};
  if (auto* failed = std::get_if<FriendsFailed>(&*outcome)) return apply_failure(state, context, failed->error, action);
  if (std::holds_alternative<ActionDone>(*outcome)) return apply_action_done(state, context, action);
  return apply_friend_lists(state, context, std::move(std::get<FriendLists>(*outcome)), known_incoming, was_loaded);
}

}  // namespace tandor::tray
