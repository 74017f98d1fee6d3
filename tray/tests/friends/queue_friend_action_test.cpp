/*
 * Runs queue_friend_action through a table of situations, each against fresh state holding one
 * friend, one incoming and one outgoing request. A refused change must give the exact notice, ask
 * for the Requests view where that helps, and leave nothing pending. An accepted one must be
 * stored with its account and give no notice. A last call checks that the notice follows the
 * chosen language.
 */
#include <gtest/gtest.h>

#include "tray/src/friends/queue_friend_action.hpp"

namespace tandor::tray {
namespace {

TEST(QueueFriendAction, RefusesWhatCannotSucceedAndQueuesTheRest) {
  const Session me{"tok", "1", "Me", std::nullopt};
  // The defaults describe a signed-in, loaded, idle client sending a request to the unknown id 9,
  // so a row names only what differs.
  struct Case {
    std::string name;
    bool signed_in = true;
    bool loaded = true;
    bool busy = false;
    FriendActionKind kind = FriendActionKind::Request;
    std::string target = "9";
    std::string notice = "";  // empty: queued
    NoticeKind notice_kind = NoticeKind::Info;
    bool open_requests = false;
  };
  const std::vector<Case> cases = {
      {.name = "signed out", .signed_in = false, .notice = "Sign in with Discord to manage friends.",
       .notice_kind = NoticeKind::Error},
      {.name = "own account", .kind = FriendActionKind::Remove, .target = "1", .notice = "That is your own account.",
       .notice_kind = NoticeKind::Error},
      {.name = "already friends", .target = "2", .notice = "You are already friends."},
      {.name = "they asked", .target = "3", .notice = "They already sent you a request. Accept it in Requests.",
       .open_requests = true},
      {.name = "already asked", .target = "4", .notice = "Your friend request is already pending.", .open_requests = true},
      {.name = "remove a friend", .kind = FriendActionKind::Remove, .target = "2"},
      {.name = "accept", .kind = FriendActionKind::Accept, .target = "3"},
      {.name = "new request", .target = "9"},
      {.name = "not loaded", .loaded = false, .notice = "Wait for friends to sync, then try again."},
      {.name = "busy", .busy = true, .kind = FriendActionKind::Accept, .target = "3",
       .notice = "A friend change is being saved. Please wait."},
  };
  for (const Case& c : cases) {
    // State is rebuilt for every row. A change left over from one row would make the next look
    // busy.
    FriendsState state;
    state.friends = {{"2", "Friend", std::nullopt}};
    state.friend_lists.incoming = {{"3", "Asker", std::nullopt, "r3"}};
    state.friend_lists.outgoing = {{"4", "Asked", std::nullopt, "r4"}};
    state.friends_loaded = c.loaded;
    // A change already on its way to the relay blocks a new one, even an accept that would
    // otherwise be queued.
    if (c.busy) state.friend_action_in_flight = FriendAction{"2", "r2", FriendActionKind::Remove};
    const auto session = c.signed_in ? std::optional<Session>(me) : std::nullopt;
    const QueueEffects effects =
        queue_friend_action(state, session, Language::English, c.kind, c.target, std::string("rev"));
    if (c.notice.empty()) {
      EXPECT_FALSE(effects.notice) << c.name;
      // The caller's revision is stored as given: accepting id 3 keeps "rev", although the list
      // entry has "r3".
      EXPECT_EQ(state.pending_friend_action, (FriendAction{c.target, "rev", c.kind})) << c.name;
      EXPECT_EQ(state.pending_action_account, "1");
    } else {
      ASSERT_TRUE(effects.notice) << c.name;
      EXPECT_EQ(*effects.notice, (FriendsNotice{c.notice_kind, c.notice})) << c.name;
      EXPECT_EQ(effects.open_requests, c.open_requests) << c.name;
      EXPECT_FALSE(state.pending_friend_action) << c.name;
    }
  }
  FriendsState state;
  state.friends_loaded = true;
  // With no session the sign-in notice is returned, so the language is the only difference from
  // the table's first row that matters here.
  auto pt = queue_friend_action(state, std::nullopt, Language::BrazilianPortuguese, FriendActionKind::Request, "9", {});
  EXPECT_EQ(pt.notice->text, "Entre com Discord para gerenciar amigos.");
}

}  // namespace
}  // namespace tandor::tray
