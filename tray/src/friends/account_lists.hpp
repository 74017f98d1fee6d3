#pragma once
// Setting up the friends record for the account that is signed in, from what preferences.json
// keeps for it: at start-up with a stored session, and at every sign-in of another account.

#include "tray/src/friends/friends_state.hpp"
#include "tray/src/session/client_session.hpp"
#include "tray/src/session/preferences.hpp"

namespace tandor::tray {

// Ensures the account's record, moves the profiles that belong to no account into its
// suggestions, and seeds the friend list (in the account's own order), the people met and the
// muted ids from it. Saves nothing.
void adopt_account_lists(Preferences& preferences, FriendsState& state, const Session& session);

}  // namespace tandor::tray
