// The friend sync's rules that need no relay: which change goes out, and under whose account.

#include <gtest/gtest.h>

#include <thread>

#include "tray/src/friends/account_lists.hpp"
#include "tray/src/friends/friend_sync.hpp"
#include "tray/tests/presence/scripted_server.hpp"
#include "tray/src/friends/queue_friend_action.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

const Session kAna{"ana-token", "1", "Ana", std::nullopt};
const Session kBo{"bo-token", "2", "Bo", std::nullopt};

// Gives the worker about ten seconds of sleeps (2000 times 5 ms) and returns without a failure
// even if it is still running, so the assertions after the call have to show that the run ended.
// With no worker it returns at once.
void wait_for(FriendsState& state) {
  for (int i = 0; i < 2000 && state.worker && !state.worker->finished(); ++i) std::this_thread::sleep_for(5ms);
}

TEST(FriendSync, AChangeQueuedByOneAccountIsNeverSentForAnother) {
  ManualClock clock;
  Preferences preferences;
  FriendsState state;
  state.friends_loaded = true;
  // friends_loaded has to be set first, because an unloaded list makes the queue refuse the change
  // with a notice. Once accepted, the change waits under Ana's account id "1".
  ASSERT_EQ(queue_friend_action(state, kAna, Language::English, FriendActionKind::Remove, "7", std::string("r")),
            QueueEffects{});

  // Bo signs in on the same client; nothing listens on port 1, so the run fails fast.
  const std::optional<Session> bo = kBo;
  sync_friends(state, SyncContext{bo, false, "ws://127.0.0.1:1/ws", preferences, Language::English, clock});
  ASSERT_TRUE(state.worker) << "a refresh starts";
  EXPECT_FALSE(state.pending_friend_action);
  EXPECT_FALSE(state.friend_action_in_flight) << "Ana's change is dropped, not sent with Bo's token";
  wait_for(state);
  // The first call only started the run. This one collects its result, and the failed connection
  // ends up in friends_error rather than in a notice.
  SyncEffects effects = sync_friends(state, SyncContext{bo, false, "ws://127.0.0.1:1/ws", preferences, Language::English, clock});
  EXPECT_FALSE(effects.notice) << "a failed refresh shows no notice";
  ASSERT_TRUE(state.friends_error);
}

TEST(FriendSync, ABadRelayAddressKeepsTheChangeQueued) {
  ManualClock clock;
  Preferences preferences;
  FriendsState state;
  state.friends_loaded = true;
  queue_friend_action(state, kAna, Language::English, FriendActionKind::Remove, "7", std::nullopt);
  const std::optional<Session> ana = kAna;
  // The http scheme is what makes this address invalid, since the sync expects a ws address. The
  // tick fails before any worker exists, so the queued change is kept for a later try.
  const SyncContext context{ana, false, "http://127.0.0.1:9/ws", preferences, Language::English, clock};
  EXPECT_EQ(sync_friends(state, context), SyncEffects{});
  EXPECT_FALSE(state.worker);
  EXPECT_EQ(state.friends_error, FriendsError(std::string("Invalid relay URL")));
  EXPECT_TRUE(state.pending_friend_action);
  // The manual clock is not advanced in this test, so the next try can be compared exactly: one
  // full interval after the failed tick.
  EXPECT_EQ(state.next_friends_sync, clock.monotonic_now() + kFriendsSyncInterval);

  // While signing in, or signed out, nothing starts even with a change waiting.
  const std::optional<Session> none;
  // The address is a valid one this time, so the earlier address error is not what stops these two
  // calls. The first is held back by the signing-in flag, the second by the missing session.
  EXPECT_EQ(sync_friends(state, SyncContext{ana, true, "ws://127.0.0.1:9/ws", preferences, Language::English, clock}),
            SyncEffects{});
  EXPECT_EQ(sync_friends(state, SyncContext{none, false, "ws://127.0.0.1:9/ws", preferences, Language::English, clock}),
            SyncEffects{});
  EXPECT_FALSE(state.worker);
}

TEST(FriendSync, ListsApplyPruneAndReorder) {
  ManualClock clock;
  Preferences preferences;
  // The saved order holds an id that is no longer a friend and a repeated one, and it lacks the
  // newcomer c. Cleaning it turns b, gone, a, b into b, a, c: the first b stays, the unknown id
  // and the repeat go, and c joins at the end.
  preferences.friend_accounts["1"].custom_friend_order = std::vector<std::string>{"b", "gone", "a", "b"};
  FriendsState state;
  state.friends_loaded = true;
  // Friend x is absent from the lists applied below, so its presence and avatar entries must go
  // with it. The person c appears in those lists as a friend and so leaves people_seen, while z
  // stays.
  state.friends = {{"a", "A", std::nullopt}, {"b", "B", std::nullopt}, {"x", "X", std::nullopt}};
  state.presence_by_id["x"] = presence::Watching{};
  state.friend_avatars["x"] = std::make_shared<const AvatarPicture>();
  state.people_seen = {{"c", "C", std::nullopt}, {"z", "Z", std::nullopt}};
  const std::optional<Session> ana = kAna;
  const SyncContext context{ana, false, "ws://127.0.0.1:9/ws", preferences, Language::English, clock};
  FriendLists lists;
  lists.friends = {{"a", "A", std::nullopt, "1"}, {"b", "B", "https://b", "2"}, {"c", "C", std::nullopt, "3"}};
  const SyncEffects effects = apply_friend_lists(state, context, lists, {}, true);
  EXPECT_TRUE(effects.save_preferences);
  EXPECT_TRUE(effects.restart_presence);
  EXPECT_EQ(effects.cue, 7) << "c is new";
  ASSERT_EQ(state.friends.size(), 3u);
  EXPECT_EQ(state.friends[0].id, "b");
  EXPECT_EQ(state.friends[2].id, "c");
  EXPECT_EQ(preferences.friend_accounts["1"].custom_friend_order, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(state.presence_by_id.empty());
  EXPECT_TRUE(state.friend_avatars.empty());
  EXPECT_EQ(state.people_seen, (std::vector<Friend>{{"z", "Z", std::nullopt}}));

  // The same lists again change nothing: no save, no restart, no cue.
  EXPECT_EQ(apply_friend_lists(state, context, lists, {}, true), SyncEffects{});
  // Only an avatar address changes: saved and presence restarted.
  lists.friends[0].avatar_url = "https://a";
  // The friend a goes from no avatar to an address while the ids stay the same. Nobody is new, so
  // there is no cue.
  const SyncEffects avatar = apply_friend_lists(state, context, lists, {}, true);
  EXPECT_TRUE(avatar.save_preferences && avatar.restart_presence);
  EXPECT_FALSE(avatar.cue);
}

TEST(AccountLists, TheSignedInAccountTakesItsListsAndTheUnassignedProfiles) {
  Preferences preferences;
  // Profile 6 is also among Ana's suggestions under an older name. The merged list keeps the place
  // it has there, ahead of 5, but takes the newer name from this unassigned list.
  preferences.friends = {{"5", "Met", std::nullopt}, {"6", "New name", std::nullopt}};
  AccountFriends& ana = preferences.friend_accounts["1"];
  ana.friends = {{"a", "A", std::nullopt}, {"b", "B", std::nullopt}};
  ana.suggestions = {{"6", "Old name", std::nullopt}};
  ana.muted_stream_alert_friend_ids = {"b"};
  ana.custom_friend_order = std::vector<std::string>{"b", "a"};
  preferences.friend_accounts["2"].friends = {{"q", "Q", std::nullopt}};
  FriendsState state;
  adopt_account_lists(preferences, state, kAna);
  // The stored friends are a, b, and the account's custom order is applied while they are adopted,
  // which puts b first.
  EXPECT_EQ(state.friends[0].id, "b");
  EXPECT_EQ(state.people_seen, (std::vector<Friend>{{"6", "New name", std::nullopt}, {"5", "Met", std::nullopt}}));
  EXPECT_EQ(state.muted_stream_alert_friend_ids, (std::set<std::string>{"b"}));
  // The unassigned profiles are moved, not copied. If they stayed here, the next account to sign
  // in would take them as well.
  EXPECT_TRUE(preferences.friends.empty());
  EXPECT_EQ(preferences.friend_accounts["2"].friends.size(), 1u) << "another account's record is untouched";
}

}  // namespace
}  // namespace tandor::tray
