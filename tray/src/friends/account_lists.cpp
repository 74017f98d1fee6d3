/*
 * Loads the signed-in account's stored lists into the live friends state, creating an empty record
 * for an account not seen before.
 */
#include "tray/src/friends/account_lists.hpp"

#include "tray/src/friends/friend_list_order.hpp"
#include "tray/src/session/remember_profile.hpp"

namespace tandor::tray {

void adopt_account_lists(Preferences& preferences, FriendsState& state, const Session& session) {
  AccountFriends& account = preferences.friend_accounts[session.id];
  // Runs before `people_seen` is copied, so the profiles folded in show up there too. The clear
  // that follows keeps them from also going to the next account.
  for (Friend& profile : preferences.friends) remember_profile(account.suggestions, std::move(profile));
  preferences.friends.clear();
  state.friends = ordered_friend_list(account.friends, account.custom_friend_order);
  state.people_seen = account.suggestions;
  state.muted_stream_alert_friend_ids = {account.muted_stream_alert_friend_ids.begin(),
                                         account.muted_stream_alert_friend_ids.end()};
}

}  // namespace tandor::tray
