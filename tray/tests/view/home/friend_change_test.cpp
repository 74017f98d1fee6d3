// Asking the relay for a friend change from the Home screen's buttons: Send request on the
// suggestion card, the request rows' buttons and the friend menu's Remove, each clicked on a frame
// drawn a moment before the model changed, and what each refusal says, sounds and switches.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tray/src/client/screen.hpp"
#include "tray/src/friend_order/friend_menu.hpp"
#include "tray/tests/view/home/home_fixture.hpp"

namespace tandor::tray {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Holds clicks on friend-change buttons to the model as it stands when they land. For each row of
// a table, a new model is put in the state the button is drawn in, laid out, altered, and then
// clicked with no render call in between. What the click did is read back from the model's notice,
// pending action, screen, tab and menu, and from the sounds the fixture's hooks record. A second
// test lets the window redraw before its clicks and follows one Remove from the menu to the
// refusal of the request after it.
const Contact kAsker{"4001", "Eva", std::nullopt, "31"};

// Rows fill these members by position, so a member added in the middle shifts the values of the
// rows below. The last two have defaults: a row that leaves them out expects the click to end on
// Home's Friends tab.
struct ChangeCase {
  const char* name;
  const char* button;
  std::function<void(Tandor&)> before_drawing;  // the state the button was drawn in
  std::function<void(Tandor&)> before_click;    // what changed before the click landed
  const char* notice;                           // empty: nothing shown
  NoticeKind kind;
  std::optional<FriendAction> queued;
  std::vector<std::uint8_t> clicks;
  std::vector<SoundCue> cues;
  Screen screen = Screen::Home;
  HomeTab tab = HomeTab::Friends;
};

void offer_eva(Tandor& m) { m.friends_state.people_seen = {Friend{"4001", "Eva", std::nullopt}}; }
// The change under way concerns friend 2000, not Eva, so the refusal cannot come from the two
// changes sharing a person. It sits in friend_action_in_flight and leaves pending_friend_action
// empty, which is why that row still expects nothing queued.
void busy(Tandor& m) { m.friends_state.friend_action_in_flight = FriendAction{"2000", std::nullopt, FriendActionKind::Remove}; }
void nothing(Tandor&) {}
void asked_by_eva(Tandor& m) {
  m.home_tab = HomeTab::Requests;
  m.friends_state.friend_lists.incoming = {kAsker};
}
void asking_eva(Tandor& m) {
  m.home_tab = HomeTab::Requests;
  m.friends_state.friend_lists.outgoing = {kAsker};
}

class FriendChangeTest : public HomeFixture {};

TEST_F(FriendChangeTest, EachButtonQueuesItsChangeOrRefusesItWithTheNoticeTheCaseCallsFor) {
  constexpr auto kError = SoundCue::ErrorAlert;
  // The revision is nullopt here because Eva comes from people_seen, whose entry is filled with
  // none; the request rows below expect her Contact's "31" instead.
  const FriendAction request{"4001", std::nullopt, FriendActionKind::Request};
  const ChangeCase cases[] = {
      // Send request on the suggestion card.
      {"request", "keep-friend", offer_eva, nothing, "", NoticeKind::Info, request, {2}, {}},
      {"signed out meanwhile", "keep-friend", offer_eva, [](Tandor& m) { m.session.reset(); },
       "Sign in with Discord to manage friends.", NoticeKind::Error, std::nullopt, {2}, {kError}},
      {"signed in as that person meanwhile", "keep-friend", offer_eva,
       [](Tandor& m) { m.session = Session{"token", "4001", "Eva", std::nullopt}; }, "That is your own account.",
       NoticeKind::Error, std::nullopt, {2}, {kError}},
      {"became a friend meanwhile", "keep-friend", offer_eva,
       [](Tandor& m) { m.friends_state.friends.push_back(Friend{"4001", "Eva", std::nullopt}); }, "You are already friends.",
       NoticeKind::Info, std::nullopt, {2}, {}},
      {"they sent a request meanwhile, clicked on the streaming page", "keep-friend", offer_eva,
       [](Tandor& m) {
         m.friends_state.friend_lists.incoming.push_back(kAsker);
         // Set in the model alone, with the Home frame still the one laid out, so the card's
         // button can take the click. The refusal has to bring the user back, hence the sound of
         // going from Streaming to Home and the Requests tab in the expectation.
         m.screen = Screen::Streaming;
       },
       "They already sent you a request. Accept it in Requests.", NoticeKind::Info, std::nullopt,
       {navigation_click(Screen::Streaming, Screen::Home)}, {}, Screen::Home, HomeTab::Requests},
      {"sent from another device meanwhile", "keep-friend", offer_eva,
       [](Tandor& m) { m.friends_state.friend_lists.outgoing.push_back(kAsker); }, "Your friend request is already pending.",
       NoticeKind::Info, std::nullopt, {2}, {}, Screen::Home, HomeTab::Requests},
      {"friend lists not synced yet", "keep-friend", offer_eva, [](Tandor& m) { m.friends_state.friends_loaded = false; },
       "Wait for friends to sync, then try again.", NoticeKind::Info, std::nullopt, {2}, {}},
      {"drawn while another change is saved", "keep-friend", [](Tandor& m) {
         offer_eva(m);
         busy(m);
       }, nothing,
       "A friend change is being saved. Please wait.", NoticeKind::Info, std::nullopt, {}, {}},
      // The request rows carry the revision the row showed and sound only for Accept.
      {"decline", "request-4001-Decline",
       asked_by_eva,
       nothing, "", NoticeKind::Info, FriendAction{"4001", "31", FriendActionKind::Decline}, {}, {}, Screen::Home,
       HomeTab::Requests},
      {"cancel", "request-4001-Cancel",
       asking_eva,
       nothing, "", NoticeKind::Info, FriendAction{"4001", "31", FriendActionKind::Cancel}, {}, {}, Screen::Home,
       HomeTab::Requests},
      {"accept after the lists were lost", "request-4001-Accept",
       asked_by_eva,
       [](Tandor& m) { m.friends_state.friends_loaded = false; }, "Wait for friends to sync, then try again.",
       NoticeKind::Info, std::nullopt, {2}, {}, Screen::Home, HomeTab::Requests},
      // Remove friend in the menu: its revision comes from the relay's list, when it lists one.
      {"remove a friend the relay does not list", "friend-menu-remove", nothing, nothing, "", NoticeKind::Info,
       FriendAction{"2001", std::nullopt, FriendActionKind::Remove}, {1}, {}},
      {"remove while signed out", "friend-menu-remove", nothing, [](Tandor& m) { m.session.reset(); },
       "Sign in with Discord to manage friends.", NoticeKind::Error, std::nullopt, {1}, {kError}},
      {"remove right after sign-in", "friend-menu-remove", nothing, [](Tandor& m) { m.friends_state.friends_loaded = false; },
       "Wait for friends to sync, then try again.", NoticeKind::Info, std::nullopt, {1}, {}},
      {"remove a friend who left the list", "friend-menu-remove", nothing,
       [](Tandor& m) { m.friends_state.friends.pop_back(); }, "", NoticeKind::Info, std::nullopt, {1}, {}},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_model();
    add_friends(2);
    c.before_drawing(*model);
    // Opened after before_drawing and ahead of click_stale, whose settle lays the menu out so that
    // its entry can be found. With two friends added, index 1 is 2001, the id the Remove rows
    // expect.
    if (std::string_view(c.button) == "friend-menu-remove")
      open_friend_menu(model->friend_menu, model->friends_state.friends[1], 20, 20, window);
    click_stale(c.button, [&] { c.before_click(*model); });
    if (*c.notice) {
      ASSERT_TRUE(model->notice);
      EXPECT_EQ(model->notice->text, c.notice);
      EXPECT_EQ(model->notice->kind, c.kind);
    } else {
      EXPECT_FALSE(model->notice);
    }
    EXPECT_EQ(model->friends_state.pending_friend_action, c.queued);
    EXPECT_EQ(clicks, c.clicks);
    EXPECT_EQ(cues, c.cues);
    EXPECT_EQ(model->screen, c.screen);
    EXPECT_EQ(model->home_tab, c.tab);
    // Holds for refusals too: after Remove is clicked the menu is gone, whether the change was
    // queued, refused with a notice or dropped because the friend had left.
    EXPECT_FALSE(model->friend_menu);
  }
}

TEST_F(FriendChangeTest, RemoveGivesTheFocusToTheRootAndHoldsOffTheNextChangeUntilSaved) {
  add_friends(2);
  // The relay's list holds 2001 at revision 17, so Remove must carry "17"; in the table above that
  // list is empty and the same click queues nullopt.
  model->friends_state.friend_lists.friends = {Contact{"2001", "Friend 2001", std::nullopt, "17"}};
  settle();
  open_friend_menu(model->friend_menu, model->friends_state.friends[1], 20, 20, window);
  click("friend-menu-remove");
  EXPECT_TRUE(window.is_focused(*model->root_focus));
  EXPECT_EQ(model->friends_state.pending_friend_action, (FriendAction{"2001", "17", FriendActionKind::Remove}));
  // The queued change shows as Saving… on the card, and a second Send request is refused.
  model->friends_state.people_seen = {Friend{"4001", "Eva", std::nullopt}};
  // click settles first, so this button is drawn with the Remove already pending. The target stays
  // 2001 and the single click sound is the menu's, which shows the second press neither replaced
  // the change nor made a sound.
  click("keep-friend");
  EXPECT_EQ(model->friends_state.pending_friend_action->target_id, "2001");
  EXPECT_THAT(clicks, ElementsAre(1));
  EXPECT_THAT(cues, IsEmpty());
}

}  // namespace
}  // namespace tandor::tray
