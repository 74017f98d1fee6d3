/*
 * Checks when a captured fingerprint of the tray view counts as different, which is what decides a
 * redraw. Each test builds a FriendsState, captures it, changes one input and captures again. The
 * comparisons cover the friends data, the short-lived "share code copied" flag and the friend
 * whose menu is open. Where time matters, a ManualClock is moved by hand, so no test waits.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tray/src/fingerprint/view_fingerprint.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

// Leaves both optional arguments empty, so a test that needs an open menu has to call
// capture_view_fingerprint itself.
ViewFingerprint capture(const FriendsState& friends, const FingerprintSource& source = {},
                        const Clock& clock = system_clock()) {
  return capture_view_fingerprint(source, friends, std::nullopt, std::nullopt, clock);
}

TEST(ViewFingerprint, ChangesExactlyWhenSomethingShownChanges) {
  struct Case {
    std::string name;
    std::function<void(FriendsState&)> change;
    bool redraw;
  };
  // The first row guards against needless redraws: two captures of an untouched state must compare
  // equal. In the third row even a presence of Offline counts as a change, because before it there
  // was no answer at all.
  const std::vector<Case> cases = {
      {"nothing", [](FriendsState&) {}, false},
      {"offline to live", [](FriendsState& s) { s.presence_by_id["1"] = presence::Live{"ABC-234"}; }, true},
      {"first presence answer, all offline", [](FriendsState& s) { s.presence_by_id["1"] = presence::Offline{}; }, true},
      {"a friend's name", [](FriendsState& s) { s.friends[0].name = "Ana L"; }, true},
      {"avatar address gone", [](FriendsState& s) { s.friends[1].avatar_url.reset(); }, true},
      {"new incoming revision", [](FriendsState& s) { s.friend_lists.incoming[0].revision = "r2"; }, true},
      {"a queued change", [](FriendsState& s) { s.pending_friend_action = FriendAction{"3", "r", FriendActionKind::Accept}; }, true},
      {"a friends error", [](FriendsState& s) { s.friends_error = FriendsError(presence::SessionExpired{}); }, true},
      {"muted ids are not shown here", [](FriendsState& s) { s.muted_stream_alert_friend_ids.insert("1"); }, false},
  };
  for (const Case& c : cases) {
    FriendsState state;
    state.friends = {{"1", "Ana", std::nullopt}, {"2", "Bo", "https://a"}};
    state.friend_lists.incoming = {{"3", "Cy", std::nullopt, "r1"}};
    // Taken from a state rebuilt for this case, so one row's change cannot leak into the next.
    const ViewFingerprint before = capture(state);
    c.change(state);
    EXPECT_EQ(capture(state) != before, c.redraw) << c.name;
  }

  // A live friend's new code changes the digest too.
  FriendsState state;
  // The table starts without any presence and so cannot cover going from one live code to another.
  state.friends = {{"1", "Ana", std::nullopt}};
  state.presence_by_id["1"] = presence::Live{"ABC-234"};
  const auto live = friends_digest(state);
  state.presence_by_id["1"] = presence::Live{"XYZ-789"};
  EXPECT_NE(friends_digest(state), live);
}

TEST(ViewFingerprint, TheCopiedStateEndsAfterTwoSeconds) {
  ManualClock clock;
  FriendsState state;
  FingerprintSource source;
  source.share_code_copied_at = clock.monotonic_now();
  EXPECT_TRUE(capture(state, source, clock).share_code_copied);
  clock.advance(1999ms);
  EXPECT_TRUE(capture(state, source, clock).share_code_copied);
  // The age is now exactly 2000 ms, so the limit itself is already outside the window.
  clock.advance(1ms);
  EXPECT_FALSE(capture(state, source, clock).share_code_copied);
  // The copy time lies ahead of now, which makes the age negative; the flag must stay set rather
  // than end early.
  source.share_code_copied_at = clock.monotonic_now() + 10s;  // the clock went backwards since
  EXPECT_TRUE(capture(state, source, clock).share_code_copied);
}

TEST(ViewFingerprint, TheMenuCountsOnlyForAFriendStillListed) {
  FriendsState state;
  state.friends = {{"1", "Ana", std::nullopt}};
  FriendMenu menu{.friend_id = "1"};
  std::optional<FriendMenu> open = menu;
  EXPECT_EQ(capture_view_fingerprint({}, state, open, std::nullopt, system_clock()).menu_friend_id, "1");
  // The menu value stays open here; only the friend it names has left the list, and that alone
  // must clear the id.
  state.friends.clear();
  EXPECT_FALSE(capture_view_fingerprint({}, state, open, std::nullopt, system_clock()).menu_friend_id);
}

}  // namespace
}  // namespace tandor::tray
