#pragma once
// Keeping the friend lists and requests in step with the relay: one short-lived worker at a time
// sends the queued change or, every 15 s and right after a change was answered, fetches the three
// lists; each answer is applied to the friends record on the UI thread.

#include <optional>
#include <string>

#include "common/clock.hpp"
#include "tray/src/friends/friends_state.hpp"
#include "tray/src/friends/friends_text.hpp"
#include "tray/src/i18n/language.hpp"
#include "tray/src/session/client_session.hpp"
#include "tray/src/session/preferences.hpp"

namespace tandor::tray {

inline constexpr std::chrono::seconds kFriendsSyncInterval{15};

struct SyncContext {
  const std::optional<Session>& session;
  bool signing_in;  // a sign-in child runs
  std::string_view relay_url;
  Preferences& preferences;  // the accounts' custom orders
  Language language;
  const Clock& clock;
};

// What the shell does after a tick, in this order: sign out (and then, when no session is
// left, show `after_sign_out`), save preferences, restart the presence long-poll, play `cue`,
// show `notice`.
struct SyncEffects {
  bool sign_out = false;
  std::optional<FriendsNotice> after_sign_out;
  bool save_preferences = false;
  bool restart_presence = false;
  std::optional<int> cue;
  std::optional<FriendsNotice> notice;
  friend bool operator==(const SyncEffects&, const SyncEffects&) = default;
};

// Never blocks: starts, watches or collects the worker and applies what it brought.
SyncEffects sync_friends(FriendsState& state, const SyncContext& context);

// The friend list of a refresh, applied as the sync does; `was_loaded` tells a later answer from
// the first one.
SyncEffects apply_friend_lists(FriendsState& state, const SyncContext& context, FriendLists lists,
                               const std::vector<std::string>& known_incoming, bool was_loaded);

}  // namespace tandor::tray
