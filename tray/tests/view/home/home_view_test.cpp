// The Home screen drawn offscreen: friend row states, tabs and counts, the empty cards, the
// header status, the streaming strip, requests, the suggestion card and the friend menu.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include <QColor>
#include <QImage>

#include "platform/desktop/clipboard.hpp"
#include "tray/src/view/home/friend_menu_view.hpp"
#include "tray/src/view/home/home_actions.hpp"
#include "tray/src/view/root.hpp"
#include "tray/tests/client/engine_child_fixture.hpp"
#include "tray/tests/view/home/home_fixture.hpp"

namespace tandor::tray {
namespace {

using ::testing::ElementsAre;

// Drives the Home view in an offscreen window and compares what is drawn with the model behind it.
// A test changes the model or clicks an element by its id, then reads back texts, bounds or the
// presence of an element, along with the click numbers the fixture recorded. Those numbers pile up
// within a test, so an expected list such as 5, 6, 5 is the whole history and also proves that no
// other click was played. The helper here matches a whole text, not a part of one: "Ana" is not
// found in "Ana Maria".
bool contains(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class HomeViewTest : public HomeFixture {
 protected:
  // Read from disk on every call, so it shows what has been saved so far. A file that does not
  // exist gives an empty string, and a search in it then simply finds nothing.
  std::string preferences_text() {
    std::ifstream in(folder.path() / "tandor" / "preferences.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// The fields up to muted set up the model; the last three are what the row must show for it.
struct RowCase {
  const char* name;
  // Without a value the friend gets no entry in the presence map, which is not the same as being
  // offline: the row may still say that it is checking.
  std::optional<presence::Presence> presence;
  bool other_friend_known;  // some presence arrived, for someone else
  bool presence_error;
  bool watching_code;
  bool muted;
  const char* state_text;
  bool join;
  bool watching_label;
};

TEST_F(HomeViewTest, FriendRowShowsEachPresenceStateWithJoinOnlyForAStreamNotYetWatched) {
  // The first three cases have no entry for the friend and differ only in what surrounds it. An
  // empty map, or a presence error, reads as still checking; an entry for somebody else without an
  // error means the answer came and this friend was not in it.
  const RowCase cases[] = {
      {"checking before any presence", std::nullopt, false, false, false, false, "Checking…", false, false},
      {"checking while presence fails", std::nullopt, true, true, false, false, "Checking…", false, false},
      {"no entry once presence arrived", std::nullopt, true, false, false, false, "Not streaming", false, false},
      {"offline", presence::Offline{}, false, false, false, false, "Not streaming", false, false},
      {"live", presence::Live{"ABC-234"}, false, false, false, false, "Streaming now", true, false},
      {"live and already watched", presence::Live{"ABC-234"}, false, false, true, false, "Streaming now", false, true},
      {"full", presence::Full{}, false, false, false, false, "Stream is full", false, false},
      {"watching someone", presence::Watching{}, false, false, false, false, "Watching", false, false},
      {"muted offline", presence::Offline{}, false, false, false, true, "Not streaming", false, false},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    model->language = Language::English;
    model->friends_state.friends = {Friend{"2001", "Ana", std::nullopt}};
    auto& presence = model->friends_state.presence_by_id;
    // All the cases share one model, so every input is cleared before it is set. Otherwise the
    // session of the watched case, for one, would remain for those after it.
    presence.clear();
    if (c.presence) presence["2001"] = *c.presence;
    // 9999 is not in the friend list; it only makes the presence map non-empty.
    if (c.other_friend_known) presence["9999"] = presence::Offline{};
    model->presence.error.reset();
    if (c.presence_error) model->presence.error = std::string("relay down");
    model->watch_sessions.clear();
    // The session carries the same code as the live friend, and that match turns Join into the
    // watching label.
    if (c.watching_code) model->watch_sessions.push_back(WatchSession{testing::running_child(), "ABC-234", "", 0});
    model->friends_state.muted_stream_alert_friend_ids.clear();
    if (c.muted) model->friends_state.muted_stream_alert_friend_ids.insert("2001");

    const auto texts = texts_in("friend-row-2001");
    EXPECT_TRUE(contains(texts, "Ana"));
    EXPECT_TRUE(contains(texts, c.state_text));
    // Compared with the expected value rather than only checked when true, so a Join button that
    // should be absent fails as well.
    EXPECT_EQ(has("join-friend-2001"), c.join);
    EXPECT_EQ(has("friend-watching-2001"), c.watching_label);
    EXPECT_EQ(contains(texts, "· Alerts muted"), c.muted);
    // One friend: nothing to reorder.
    EXPECT_FALSE(has("friend-drag-2001"));
  }
  // The model still holds the last case, a friend who is offline and muted, so both of those texts
  // are checked in the other language.
  model->language = Language::BrazilianPortuguese;
  EXPECT_TRUE(contains(texts_in("friend-row-2001"), "Fora do ar"));
  EXPECT_TRUE(contains(texts_in("friend-row-2001"), "· Alertas silenciados"));
}

// Rows the window keeps from the last tree when nothing they show changed: after each change a
// window that drew the list before draws what a window drawing it for the first time does.
TEST_F(HomeViewTest, AListDrawnBeforeAChangeLooksAsOneDrawnAfterIt) {
  struct Case {
    const char* name;
    // The model is passed in because each case runs on a new one, made after this table.
    std::function<void(Tandor&)> change;
  } const cases[] = {
      {"goes live", [](Tandor& m) { m.friends_state.presence_by_id["2001"] = presence::Live{"ABC-234"}; }},
      {"watched",
       [](Tandor& m) { m.watch_sessions.push_back(WatchSession{testing::running_child(), "ABC-234", "", 0}); }},
      {"renamed", [](Tandor& m) { m.friends_state.friends[1].name = "Renamed"; }},
      {"muted", [](Tandor& m) { m.friends_state.muted_stream_alert_friend_ids.insert("2002"); }},
      {"menu open", [](Tandor& m) { m.friend_menu = FriendMenu{"2000", "Friend 2000"}; }},
      {"language", [](Tandor& m) { m.language = Language::BrazilianPortuguese; }},
      {"window active, the live dot breathes", [](Tandor& m) { m.window_active = true; }},
      {"reordered", [](Tandor& m) { std::swap(m.friends_state.friends[0], m.friends_state.friends[2]); }},
      {"one friend left, nothing to drag",
       [](Tandor& m) { m.friends_state.friends.erase(m.friends_state.friends.begin() + 1, m.friends_state.friends.end()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_model();
    add_friends(3);
    // One friend is live from the start so that there is a dot to breathe once the window turns
    // active; the second is offline so that going live is a change.
    model->friends_state.presence_by_id["2000"] = presence::Live{"ABC-200"};
    model->friends_state.presence_by_id["2001"] = presence::Offline{};
    // Draws the list before the change, which gives this window rows it could wrongly keep.
    settle();
    c.change(*model);
    ui::OffscreenHost fresh_host;
    // This window has drawn nothing yet, so it cannot hold an old row. It shares the clock with
    // the fixture's window, which keeps animations in step.
    ui::Window fresh{fresh_host, clock, [this](ui::Window& w) { return home_body(w); }};
    fresh.resize({480, 660}, 1);
    fresh.set_active(true);
    // What the change starts, it starts at the same moment in both.
    (void)fresh.render();
    (void)window.render();
    // One second later, both windows have run the same stretch of whatever the change started, and
    // the pictures can be compared pixel by pixel.
    clock.advance(std::chrono::seconds(1));
    const QImage first_time = fresh.render();
    EXPECT_TRUE(window.render() == first_time);
    // The picture comparison only says yes or no; comparing the texts shows which words differ
    // when it fails.
    EXPECT_EQ(testing::frame_texts_under(window.last_frame(), "friend-list"),
              testing::frame_texts_under(fresh.last_frame(), "friend-list"));
  }
}

TEST_F(HomeViewTest, TabsCountFriendsAndIncomingRequestsAndSwitchWithTheirClicks) {
  add_friends(3);
  // Three friends, one incoming and two sent requests give three different numbers, so a tab that
  // counted the wrong list would show it.
  model->friends_state.friend_lists.incoming = {Contact{"3001", "Bea", std::nullopt, "4"}};
  model->friends_state.friend_lists.outgoing = {Contact{"3002", "Caio", std::nullopt, "5"},
                                                Contact{"3003", "Duda", std::nullopt, "6"}};
  EXPECT_THAT(texts_in("friends-tab"), ElementsAre("Friends", "3"));
  EXPECT_THAT(texts_in("requests-tab"), ElementsAre("Requests", "1"));  // sent requests are not counted
  EXPECT_TRUE(has("friends-tab-underline"));
  EXPECT_FALSE(has("requests-tab-underline"));

  click("friends-tab");  // already shown: no click of its own
  EXPECT_TRUE(clicks.empty());
  click("requests-tab");
  EXPECT_EQ(model->home_tab, HomeTab::Requests);
  EXPECT_THAT(clicks, ElementsAre(4));
  // The next sync is due at the current moment, so opening Requests asks for new lists at once
  // instead of waiting for the timer.
  EXPECT_EQ(model->friends_state.next_friends_sync, clock.monotonic_now());
  EXPECT_TRUE(has("requests-tab-underline"));
  EXPECT_TRUE(contains(texts_in("requests-incoming"), "Bea"));
  EXPECT_TRUE(contains(texts_in("requests-sent"), "Duda"));
  // The sent section shows its own count, though the tab leaves it out.
  EXPECT_TRUE(contains(texts_in("requests-sent"), "2"));

  model->language = Language::BrazilianPortuguese;
  EXPECT_THAT(texts_in("friends-tab"), ElementsAre("Amigos", "3"));
  EXPECT_TRUE(contains(texts_in("join-code"), "Entrar com código"));
  EXPECT_THAT(texts_in("requests-tab"), ElementsAre("Pedidos", "1"));
}

TEST_F(HomeViewTest, EmptyListsShowTheirCards) {
  // The model has no friends and no requests yet, so both tabs start out with their empty cards.
  EXPECT_TRUE(contains(texts_in("empty-friends"), "No friends yet"));
  EXPECT_TRUE(contains(texts_in("empty-friends"), "Have a stream code? Use Join with a code"));
  EXPECT_FALSE(has("friend-list"));
  model->presence.error = std::string("relay down");  // no notice without friends
  EXPECT_FALSE(has("presence-notice"));

  model->home_tab = HomeTab::Requests;
  EXPECT_TRUE(contains(texts_in("request-list"), "No requests right now"));
  // With only a sent request, the list takes the place of the general empty card, and the incoming
  // section says it is empty in words instead of showing a zero.
  model->friends_state.friend_lists.outgoing = {Contact{"3002", "Caio", std::nullopt, "5"}};
  EXPECT_TRUE(contains(texts_in("requests-incoming"), "Nothing waiting on you"));
  EXPECT_FALSE(contains(texts_in("requests-incoming"), "0"));
}

TEST_F(HomeViewTest, SignedOutShowsTheInvitationInsteadOfTabsButKeepsTheRest) {
  // Home is still drawn without a session: what belongs to an account goes away, while starting a
  // stream and the footer stay.
  model->session.reset();
  EXPECT_TRUE(has("signed-out-card"));
  EXPECT_FALSE(has("friends-tab"));
  EXPECT_FALSE(has("paste-friend"));
  EXPECT_TRUE(has("start"));
  EXPECT_TRUE(has("signout"));
  EXPECT_TRUE(contains(texts_in("home-footer"), "Anonymous"));
}

TEST_F(HomeViewTest, HeaderStatusSaysSavingBeforeSyncing) {
  model->friends_state.friends_loaded = false;
  EXPECT_THAT(texts_in("home-status"), ElementsAre("Syncing…"));
  // The friends are still not loaded here, so both conditions hold at once and saving must win.
  // Clearing both then removes the status element itself, not just its text.
  model->friends_state.pending_friend_action = FriendAction{"2001", std::nullopt, FriendActionKind::Remove};
  EXPECT_THAT(texts_in("home-status"), ElementsAre("Saving…"));
  model->friends_state.pending_friend_action.reset();
  model->friends_state.friends_loaded = true;
  EXPECT_FALSE(has("home-status"));
}

TEST_F(HomeViewTest, StreamingStripNamesThePresetInCapitalsInBothLanguages) {
  model->host_session.emplace(testing::running_child());
  // Quality 7 is the preset the strip names 2160P, and the frame rate is added from its own field.
  model->quality = 7;
  model->fps = 120;
  EXPECT_THAT(texts_in("streaming-strip"), ElementsAre("STREAMING NOW", "2160P · 120 FPS"));
  EXPECT_TRUE(contains(texts_in("start"), "View active stream"));
  model->language = Language::BrazilianPortuguese;
  EXPECT_THAT(texts_in("streaming-strip"), ElementsAre("TRANSMITINDO AGORA", "2160P · 120 FPS"));
}

TEST_F(HomeViewTest, SummaryCountsLiveAndFullFriendsAndOffersTheReorderHint) {
  add_friends(4);
  auto& presence = model->friends_state.presence_by_id;
  // Live and full both count as streaming. The friend who is watching and the fourth, who has no
  // entry, do not, which gives 2 of 4.
  presence["2000"] = presence::Live{"ABC-234"};
  presence["2001"] = presence::Full{};
  presence["2002"] = presence::Watching{};
  EXPECT_THAT(texts_in("friends-summary"), ElementsAre("2 OF 4 STREAMING"));
  EXPECT_TRUE(has("reorder-hint"));
  // This code belongs to none of the friends: the link counts open sessions, whoever they show. It
  // takes the place of the reorder hint.
  model->watch_sessions.push_back(WatchSession{testing::running_child(), "XYZ-234", "", 0});
  EXPECT_FALSE(has("reorder-hint"));
  EXPECT_THAT(texts_in("open-watching"), ElementsAre("1 OPEN →"));
  click("open-watching");
  EXPECT_EQ(model->screen, Screen::Watching);
}

TEST_F(HomeViewTest, RequestButtonsQueueTheirChangeOrAreInertWhileAnotherIsSaved) {
  model->home_tab = HomeTab::Requests;
  model->friends_state.friend_lists.incoming = {Contact{"3001", "Bea", std::nullopt, "4"}};
  click("request-3001-Accept");
  ASSERT_TRUE(model->friends_state.pending_friend_action);
  // The contact's revision, "4", travels with the queued action beside the id.
  EXPECT_EQ(*model->friends_state.pending_friend_action, (FriendAction{"3001", "4", FriendActionKind::Accept}));
  EXPECT_THAT(clicks, ElementsAre(2));
  // Busy now: Decline does nothing.
  click("request-3001-Decline");
  // The kind is still Accept and the click list has not grown, so the second button neither
  // replaced the waiting action nor made a sound.
  EXPECT_EQ(model->friends_state.pending_friend_action->kind, FriendActionKind::Accept);
  EXPECT_THAT(clicks, ElementsAre(2));
}

TEST_F(HomeViewTest, ARowThatMovesUpWhenTheOneAboveGoesDoesNotFadeInAgain) {
  struct Case {
    const char* name;
    HomeTab tab;
    const char* row;
    std::function<void(Tandor&)> drop_first;
  } const cases[] = {
      {"requests", HomeTab::Requests, "request-3002-Accept",
       [](Tandor& m) { m.friends_state.friend_lists.incoming.erase(m.friends_state.friend_lists.incoming.begin()); }},
      {"friends", HomeTab::Friends, "friend-row-2001",
       [](Tandor& m) { m.friends_state.friends.erase(m.friends_state.friends.begin()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_model();
    add_friends(2);
    model->home_tab = c.tab;
    model->friends_state.friend_lists.incoming = {Contact{"3001", "Bea", std::nullopt, "4"},
                                                  Contact{"3002", "Cid", std::nullopt, "5"}};
    settle();
    c.drop_first(*model);
    (void)window.render();
    // Measured in the first frame after the removal, without settling. A row that came in anew and
    // slid into place would stand somewhere else here than it does once everything is at rest.
    const float drawn_at_once = window.bounds_of(c.row)->y;
    settle();
    EXPECT_FLOAT_EQ(window.bounds_of(c.row)->y, drawn_at_once);
  }
}

TEST_F(HomeViewTest, SuggestionCardOffersSomeoneNewAndDismissGoesToTheNext) {
  add_friends(1);
  // The first two must be passed over: 1000 is the signed-in user and 2000 is already a friend.
  // That leaves 4001 as the first offer and 4002 after the dismissal.
  model->friends_state.people_seen = {Friend{"1000", "Me", std::nullopt}, Friend{"2000", "Known", std::nullopt},
                                      Friend{"4001", "Eva", std::nullopt}, Friend{"4002", "Flo", std::nullopt}};
  EXPECT_TRUE(contains(texts_in("friend-suggestion"), "Eva"));
  EXPECT_TRUE(contains(texts_in("friend-suggestion"), "Discord ID: 4001"));
  click("dismiss-friend");
  EXPECT_TRUE(contains(texts_in("friend-suggestion"), "Flo"));
  click("keep-friend");
  ASSERT_TRUE(model->friends_state.pending_friend_action);
  EXPECT_EQ(model->friends_state.pending_friend_action->target_id, "4002");
  // The card stays while its request waits to be saved, and its button says so.
  EXPECT_TRUE(contains(texts_in("keep-friend"), "Saving…"));
  model->home_tab = HomeTab::Requests;
  // The suggestion belongs to the Friends tab only, even with its action still pending.
  EXPECT_FALSE(has("friend-suggestion"));
}

TEST_F(HomeViewTest, CopyMyCodePutsTheCodeOnTheClipboardWithClickThree) {
  // Opened beforehand so that the test can see copying close it.
  model->friend_code_help_open = true;
  click("copy-friend");
  EXPECT_THAT(clipboard, ElementsAre("tandor-friend:1:1000:Me"));
  EXPECT_FALSE(model->friend_code_help_open);
  EXPECT_THAT(clicks, ElementsAre(3));

  // Signed out, the button stays: the error cue first, then its own click, nothing copied.
  std::vector<std::string> sounds;
  // Clicks and cues go into one list here, because two separate lists could not show which of them
  // came first.
  model->hooks.play_click = [&](std::uint8_t c) { sounds.push_back("click " + std::to_string(c)); };
  model->hooks.play_cue = [&](SoundCue c) { sounds.push_back("cue " + std::to_string(static_cast<int>(c))); };
  click_stale("copy-friend", [&] { model->session.reset(); });
  EXPECT_THAT(sounds, ElementsAre("cue 8", "click 3"));
  ASSERT_TRUE(model->notice);
  EXPECT_EQ(model->notice->kind, NoticeKind::Error);
  EXPECT_EQ(model->notice->text, "Sign in with Discord to share your friend code.");
  // The clipboard record still has its single entry from the first copy, so the refused one wrote
  // nothing.
  EXPECT_THAT(clipboard, ElementsAre("tandor-friend:1:1000:Me"));
}

// The menu's entries depend on where its friend stands.
TEST_F(HomeViewTest, FriendMenuOffersOnlyThePossibleMoves) {
  struct Case {
    std::size_t friends;
    std::size_t index;
    bool up;
    // A friend alone can move nowhere, the first of three only down, the middle one both ways and
    // the last only up.
    bool down;
  } const cases[] = {{1, 0, false, false}, {3, 0, false, true}, {3, 1, true, true}, {3, 2, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.friends << " friends, menu on " << c.index);
    // Emptied so that the index is counted within exactly the number of friends the case names.
    model->friends_state.friends.clear();
    add_friends(c.friends);
    open_friend_menu(model->friend_menu, model->friends_state.friends[c.index], 20, 20, window);
    EXPECT_TRUE(has("friend-menu-mute"));
    EXPECT_TRUE(has("friend-menu-remove"));
    EXPECT_EQ(has("friend-menu-move-up"), c.up);
    EXPECT_EQ(has("friend-menu-move-down"), c.down);
  }
  // A friend who left the list: no menu drawn, and the client's window, drawn next, drops the
  // menu with its friend.
  model->friends_state.friends.erase(model->friends_state.friends.begin() + 2);
  // The last case left the menu open on index 2, the very friend just erased. Home alone draws no
  // menu for someone it cannot find in the list.
  EXPECT_FALSE(has("friend-context-menu"));
  ui::Window app{host, clock, [this](ui::Window& w) { return render_app_root(model, w); }};
  app.resize({480, 660}, 1);
  (void)app.render();
  EXPECT_EQ(app.last_frame().find("friend-context-menu"), ui::kNoNode);
  EXPECT_FALSE(model->friend_menu);
}

TEST_F(HomeViewTest, FriendMenuStaysEightPixelsInsideTheWindow) {
  struct Case {
    ui::Point anchor;
    ui::Point expected;
  } const cases[] = {
      {{100, 100}, {100, 100}},  // fits
      {{470, 650}, {480 - 8 - 228, 660 - 8 - 150}},
      {{-20, 3}, {8, 8}},
  };
  for (const Case& c : cases) {
    const ui::Point at = clamp_friend_menu(c.anchor, {228, 150}, {480, 660});
    EXPECT_EQ(at, c.expected);
  }
  add_friends(3);
  // A right click near the bottom-right corner, as the row's listener opens it.
  open_friend_menu(model->friend_menu, model->friends_state.friends[1], 475, 655, window);
  settle();
  settle();
  auto menu = window.bounds_of("friend-context-menu");
  ASSERT_TRUE(menu);
  // The right edge must lie at 472 and the bottom at 652. Only the width is fixed here; checking
  // the bottom edge holds for any height the menu's entries give it.
  EXPECT_FLOAT_EQ(menu->width, 228);
  EXPECT_FLOAT_EQ(menu->right(), 480 - 8);
  EXPECT_FLOAT_EQ(menu->bottom(), 660 - 8);
}

TEST_F(HomeViewTest, RightClickOpensTheMenuAndEscapeOrAnOutsidePressClosesIt) {
  add_friends(3);
  click("friend-row-2001", ui::MouseButton::Right);
  ASSERT_TRUE(model->friend_menu);
  EXPECT_EQ(model->friend_menu->friend_id, "2001");
  // Opening plays click 5 and closing plays click 6, whichever way either is done, as the full
  // list at the end of the test shows.
  EXPECT_THAT(clicks, ElementsAre(5));
  // The open menu is drawn before the key is sent, so that Escape meets it on screen.
  settle();
  ui::KeyEvent escape;
  escape.key = "escape";
  window.key_pressed(escape);
  EXPECT_FALSE(model->friend_menu);
  EXPECT_THAT(clicks, ElementsAre(5, 6));

  // The button on the row opens the same menu as a right click and makes the same sound.
  click("friend-row-more-2002");
  ASSERT_TRUE(model->friend_menu);
  EXPECT_EQ(model->friend_menu->friend_id, "2002");
  settle();
  // The window's corner lies outside the menu, and the press there closes it.
  window.mouse_pressed({5, 5}, ui::MouseButton::Left);
  window.mouse_released({5, 5}, ui::MouseButton::Left);
  EXPECT_FALSE(model->friend_menu);
  EXPECT_THAT(clicks, ElementsAre(5, 6, 5, 6));
}

TEST_F(HomeViewTest, MenuMuteTogglesAndIsSavedAndMoveDownReordersAndSaves) {
  add_friends(3);
  open_friend_menu(model->friend_menu, model->friends_state.friends[0], 20, 20, window);
  click("friend-menu-mute");
  EXPECT_TRUE(model->friends_state.muted_stream_alert_friend_ids.contains("2000"));
  EXPECT_FALSE(model->friend_menu);
  // The file is searched for the key and the quoted id, not compared whole, so other preferences
  // may be saved beside them.
  EXPECT_NE(preferences_text().find("\"muted_stream_alert_friend_ids\""), std::string::npos);
  EXPECT_NE(preferences_text().find("\"2000\""), std::string::npos);
  EXPECT_TRUE(contains(texts_in("friend-row-2000"), "· Alerts muted"));
  // Choosing an entry closes the menu, so it has to be opened again to see its new wording and to
  // use the next entry.
  open_friend_menu(model->friend_menu, model->friends_state.friends[0], 20, 20, window);
  EXPECT_TRUE(contains(texts_in("friend-menu-mute"), "Unmute stream alerts"));

  click("friend-menu-move-down");
  // The first friend changes places with the one below, and the third stays put.
  EXPECT_THAT(friend_ids(), ElementsAre("2001", "2000", "2002"));
  EXPECT_FALSE(model->friend_menu);
  // One click for muting and one for moving. Opening the menu by a direct call is silent, and
  // closing it through a choice adds no closing sound.
  EXPECT_THAT(clicks, ElementsAre(4, 4));
  EXPECT_NE(preferences_text().find("\"custom_friend_order\""), std::string::npos);
}

TEST_F(HomeViewTest, RightClickOnAnotherRowMovesTheMenuThereAndAnInactiveWindowStaysQuiet) {
  add_friends(3);
  click("friend-row-2000", ui::MouseButton::Right);
  settle();
  click("friend-row-2002", ui::MouseButton::Right);
  ASSERT_TRUE(model->friend_menu);
  EXPECT_EQ(model->friend_menu->friend_id, "2002");
  // The second right click closes the first menu before it opens its own, hence the 6 between the
  // two openings.
  EXPECT_THAT(clicks, ElementsAre(5, 6, 5));

  // Escape with no menu, or another key with one open: nothing.
  ui::KeyEvent other;
  other.key = "a";
  window.key_pressed(other);
  EXPECT_TRUE(model->friend_menu);
  // Dropped straight from the model, which plays nothing, so the Escape that follows finds no menu
  // and must add no closing click.
  model->friend_menu.reset();
  ui::KeyEvent escape;
  escape.key = "escape";
  window.key_pressed(escape);
  EXPECT_THAT(clicks, ElementsAre(5, 6, 5));

  window.set_active(false);
  click("friend-row-2000", ui::MouseButton::Right);
  ASSERT_TRUE(model->friend_menu);
  // In an inactive window the menu still opens on the right friend; only the sound is held back,
  // so the click list stays as it was.
  EXPECT_EQ(model->friend_menu->friend_id, "2000");
  EXPECT_THAT(clicks, ElementsAre(5, 6, 5));
}

TEST_F(HomeViewTest, MutingTwiceUnmutesAndTheSavedIdsStaySorted) {
  add_friends(3);
  auto saved_muted = [&] {
    const std::string text = preferences_text();
    const auto at = text.find("\"muted_stream_alert_friend_ids\"");
    // Takes the text from the key through the first closing bracket after it. A key that is not in
    // the file gives an empty string, so the comparison fails with something readable.
    std::string list = at == std::string::npos ? "" : text.substr(at, text.find(']', at) - at + 1);
    // Spaces and line breaks are dropped, so the comparison does not depend on how the file is
    // laid out.
    std::erase_if(list, [](char c) { return c == ' ' || c == '\n'; });
    return list;
  };
  std::vector<std::string> seen;
  // Friend 2002 is muted, then 2000, then 2002 is unmuted. Although 2000 came second, it is saved
  // first, which is what shows the sorting; the third round leaves it alone in the list.
  for (std::size_t index : {2u, 0u, 2u}) {
    open_friend_menu(model->friend_menu, model->friends_state.friends[index], 20, 20, window);
    click("friend-menu-mute");
    seen.push_back(saved_muted());
  }
  EXPECT_THAT(seen, ElementsAre(R"("muted_stream_alert_friend_ids":["2002"])",
                                R"("muted_stream_alert_friend_ids":["2000","2002"])",
                                R"("muted_stream_alert_friend_ids":["2000"])"));
  // Muting and unmuting sound the same.
  EXPECT_THAT(clicks, ElementsAre(4, 4, 4));
}

TEST_F(HomeViewTest, RemoveFromTheMenuQueuesTheRemovalWithTheRelaysRevision) {
  add_friends(2);
  // The revision comes from this list, as the relay gave it, and not from the friends that are
  // drawn, who carry none. Only 2001 has an entry.
  model->friends_state.friend_lists.friends = {Contact{"2001", "Friend 2001", std::nullopt, "17"}};
  open_friend_menu(model->friend_menu, model->friends_state.friends[1], 20, 20, window);
  click("friend-menu-remove");
  ASSERT_TRUE(model->friends_state.pending_friend_action);
  EXPECT_EQ(*model->friends_state.pending_friend_action, (FriendAction{"2001", "17", FriendActionKind::Remove}));
  EXPECT_THAT(clicks, ElementsAre(1));
  // A second removal while the first waits is refused with an info notice.
  open_friend_menu(model->friend_menu, model->friends_state.friends[0], 20, 20, window);
  click("friend-menu-remove");
  ASSERT_TRUE(model->notice);
  EXPECT_EQ(model->notice->text, "A friend change is being saved. Please wait.");
  // The first removal is still the one waiting; the refused one has not taken its place.
  EXPECT_EQ(model->friends_state.pending_friend_action->target_id, "2001");
}

TEST_F(HomeViewTest, RowWashShowsUnderThePointerAndHidesWhileAPressIsHeld) {
  add_friends(2);
  settle();
  auto row = window.bounds_of("friend-row-2001");
  ASSERT_TRUE(row);
  const ui::Point inside{row->x + 200, row->center().y};
  // Settles before reading, so the wash has finished fading and its opacity is exactly 0 or 1. The
  // frame is fetched after that, since settling draws new ones.
  auto wash_opacity = [&] {
    settle();
    const ui::Frame& frame = window.last_frame();
    return frame.nodes[frame.find("friend-row-2001-wash")].element->style_ref().opacity;
  };
  EXPECT_FLOAT_EQ(wash_opacity(), 0);
  window.pointer_moved(inside);
  EXPECT_FLOAT_EQ(wash_opacity(), 1);
  window.mouse_pressed(inside, ui::MouseButton::Left);
  // The pointer has not moved, so only the held button hides the wash, and letting go brings it
  // back.
  EXPECT_FLOAT_EQ(wash_opacity(), 0);
  window.mouse_released(inside, ui::MouseButton::Left);
  EXPECT_FLOAT_EQ(wash_opacity(), 1);
}

TEST_F(HomeViewTest, StartOpensTheRunningStreamAndSignOutEndsOnTheLanding) {
  model->host_session.emplace(testing::running_child());
  click("start");
  EXPECT_EQ(model->screen, Screen::Streaming);
  // The size is checked first, because reading the first click of an empty list is not allowed.
  ASSERT_EQ(clicks.size(), 1u);
  // The expected number comes from the same function that chooses sounds for moves between
  // screens, so the test does not fix a number of its own.
  EXPECT_EQ(clicks[0], navigation_click(Screen::Home, Screen::Streaming));

  // Back to Home with no stream running, so that signing out starts from a plain state apart from
  // the open help card, which it must close.
  model->screen = Screen::Home;
  model->host_session.reset();
  model->friend_code_help_open = true;
  click("signout");
  EXPECT_FALSE(model->session);
  EXPECT_FALSE(model->friend_code_help_open);
  EXPECT_EQ(model->screen, Screen::SignIn);
}

TEST_F(HomeViewTest, JoinOnALiveFriendStartsAViewerForTheirCodeWithoutAClickOfItsOwn) {
  std::vector<std::string> started;
  // Stands in for starting a viewer: it records the code it was asked for and hands back a running
  // child, so the join succeeds.
  model->hooks.start_watch = [&](const std::string& code, const std::string&, std::size_t) -> Result<EngineChild> {
    started.push_back(code);
    return testing::running_child();
  };
  // Gives the runtime search a folder laid out with gstreamer/bin, inside the fixture's own
  // folder, so the join does not depend on what the machine has installed.
  std::filesystem::create_directories(folder.path() / "runtime" / "gstreamer" / "bin");
  model->runtime_search.client_folder = folder.path() / "runtime";
  add_friends(2);
  model->friends_state.presence_by_id["2001"] = presence::Live{"QRS-789"};
  click("join-friend-2001");
  EXPECT_THAT(started, ElementsAre("QRS-789"));
  ASSERT_EQ(model->watch_sessions.size(), 1u);
  // Joining from the list leaves the user on Home; the new session shows only as a changed row.
  EXPECT_EQ(model->screen, Screen::Home);
  EXPECT_THAT(clicks, ElementsAre(2));  // the join's own, none from the button
  // The row now says Watching in place of Join.
  EXPECT_FALSE(has("join-friend-2001"));
  EXPECT_TRUE(has("friend-watching-2001"));

  // Live with an empty code: Join is offered, and refused with the empty-code notice.
  model->friends_state.presence_by_id["2000"] = presence::Live{""};
  click("join-friend-2000");
  // The count has not grown, so the empty code was refused before the hook was reached.
  EXPECT_EQ(started.size(), 1u);
  ASSERT_TRUE(model->notice);
  EXPECT_EQ(model->notice->text, "Copy a friend's stream code first, then press Join with a code.");
  EXPECT_THAT(clicks, ElementsAre(2));
}

TEST_F(HomeViewTest, AddFriendWithoutACodeOpensTheHelpCardAndAPressOutsideClosesIt) {
  platform::set_clipboard_text("just some text");
  click("paste-friend");
  EXPECT_TRUE(model->friend_code_help_open);
  EXPECT_TRUE(contains(texts_in("friend-code-help-card"), "No Tandor friend code on your clipboard yet."));
  // The button opens the card without a sound.
  EXPECT_TRUE(clicks.empty());
  settle();
  auto card = window.bounds_of("friend-code-help-card");
  ASSERT_TRUE(card);
  window.mouse_pressed(card->center(), ui::MouseButton::Left);  // inside: stays
  window.mouse_released(card->center(), ui::MouseButton::Left);
  EXPECT_TRUE(model->friend_code_help_open);
  // Level with the card's left edge but 40 below its bottom, so the press lands outside it.
  window.mouse_pressed({card->x, card->bottom() + 40}, ui::MouseButton::Left);
  window.mouse_released({card->x, card->bottom() + 40}, ui::MouseButton::Left);
  EXPECT_FALSE(model->friend_code_help_open);

  // Signed out: a plain info notice, no error cue.
  model->session.reset();
  // The button is not drawn when signed out, so its handler is called directly.
  on_paste_friend(*model, window);
  ASSERT_TRUE(model->notice);
  EXPECT_EQ(model->notice->kind, NoticeKind::Info);
  EXPECT_EQ(model->notice->text, "Sign in with Discord to add friends.");
  EXPECT_TRUE(cues.empty());
  // Signed in again, since the next part needs the button back on screen.
  model->session = Session{"token", "1000", "Me", std::nullopt};

  // A friend's code: offered on the suggestion card.
  platform::set_clipboard_text("tandor-friend:1:5005:Gil");
  click("paste-friend");
  EXPECT_FALSE(model->friend_code_help_open);
  // The name after the id in the code is what the card shows, for someone who was in none of the
  // lists before.
  EXPECT_TRUE(contains(texts_in("friend-suggestion"), "Gil"));
}

TEST_F(HomeViewTest, AddFriendAnswersAKnownCodeWithItsNoticeAndANewOneWithTheFirstSuggestion) {
  struct Case {
    const char* name;
    const char* code;
    const char* notice;  // empty: none, the person offered first
    HomeTab tab;
  } const cases[] = {
      {"own code", "tandor-friend:1:1000:Me", "That is your own friend code.", HomeTab::Friends},
      {"a friend, named as the code names them", "tandor-friend:1:2000:Old Name", "Old Name is already a friend.",
       HomeTab::Friends},
      {"they asked", "tandor-friend:1:3001:Bea",
       "There is already a pending request. Open it here to respond or cancel.", HomeTab::Requests},
      {"asked them", "tandor-friend:1:3002:Caio",
       "There is already a pending request. Open it here to respond or cancel.", HomeTab::Requests},
      {"someone met before", "tandor-friend:1:5006:Hal", "", HomeTab::Friends},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model per case, so that a notice, a tab or a reordered list from the case before
    // cannot pass for this one's answer.
    fresh_model();
    add_friends(1);
    model->friends_state.friend_lists.incoming = {Contact{"3001", "Bea", std::nullopt, "4"}};
    model->friends_state.friend_lists.outgoing = {Contact{"3002", "Caio", std::nullopt, "5"}};
    // Hal stands second, so finding him at the front later means the code moved him there.
    model->friends_state.people_seen = {Friend{"5005", "Gil", std::nullopt}, Friend{"5006", "Hal", std::nullopt}};
    platform::set_clipboard_text(c.code);
    click("paste-friend");
    // A pending request in either direction switches to the Requests tab, where it can be answered
    // or cancelled; the other answers stay on Friends.
    EXPECT_EQ(model->home_tab, c.tab);
    EXPECT_TRUE(clicks.empty());
    if (*c.notice) {
      ASSERT_TRUE(model->notice);
      EXPECT_EQ(model->notice->text, c.notice);
      EXPECT_EQ(model->notice->kind, NoticeKind::Info);
      // A code that is answered with a notice adds nobody to the people met.
      EXPECT_EQ(model->friends_state.people_seen.size(), 2u);
    } else {
      EXPECT_FALSE(model->notice);
      // Already among the people met: moved to the front, not listed twice.
      ASSERT_EQ(model->friends_state.people_seen.size(), 2u);
      EXPECT_EQ(model->friends_state.people_seen.front().id, "5006");
      EXPECT_TRUE(contains(texts_in("friend-suggestion"), "Hal"));
    }
  }
}

TEST_F(HomeViewTest, RetrySyncsAtOnceForAnErrorTextAndSignsInAgainForARejectedSession) {
  model->friends_state.friends_error = std::string("relay said no");
  EXPECT_TRUE(contains(texts_in("friend-error"), "relay said no"));
  // Time moves on before the click, so a sync time set when the model was made could not equal the
  // present moment by chance.
  clock.advance(std::chrono::seconds(5));
  click("retry-friends");
  EXPECT_EQ(model->friends_state.next_friends_sync, clock.monotonic_now());
  // An ordinary error text only brings the next sync forward; it starts no sign-in.
  EXPECT_FALSE(model->login_session);

  // The error holds either a text or this marker for a rejected session, and the marker is shown
  // as its own sentence.
  model->friends_state.friends_error = presence::SessionExpired{};
  EXPECT_TRUE(contains(texts_in("friend-error"), "Sign in again to sync friends."));
}

// A decoded avatar holding one colour in blue, green, red, alpha order.
std::shared_ptr<const AvatarPicture> avatar_of(QRgb colour) {
  auto picture = std::make_shared<AvatarPicture>();
  // Four bytes make one pixel, so each round fills one. Alpha is full, which keeps the background
  // from mixing into the colour that is read back later.
  for (std::size_t i = 0; i < picture->bgra.size(); i += 4) {
    picture->bgra[i] = static_cast<std::uint8_t>(qBlue(colour));
    picture->bgra[i + 1] = static_cast<std::uint8_t>(qGreen(colour));
    picture->bgra[i + 2] = static_cast<std::uint8_t>(qRed(colour));
    picture->bgra[i + 3] = 255;
  }
  return picture;
}

TEST_F(HomeViewTest, AvatarsAreDrawnInTheColoursTheyWereServedIn) {
  // Red and blue differ in both, so a swap of the two shows.
  const QRgb own = qRgb(0xFF, 0xCC, 0x00);
  const QRgb friend_colour = qRgb(0x22, 0x66, 0xDD);
  // Colours are compared as text such as "#ffcc00", so a failure prints something a person can
  // read.
  const auto hex = [](QRgb c) { return QColor(c).name().toStdString(); };
  add_friends(1);
  const std::string id = model->friends_state.friends[0].id;
  // The friend's picture is found by id and shared through a pointer, while the user's own is
  // copied into the model.
  model->friends_state.friend_avatars[id] = avatar_of(friend_colour);
  model->avatar_image = *avatar_of(own);
  settle();
  const QImage shot = window.render();
  std::vector<std::string> drawn;
  for (const ui::FrameNode& node : window.last_frame().nodes) {
    // Only images are sampled; text and boxes in the same frame are passed over.
    if (node.element->kind() != ui::Element::Kind::Image) continue;
    // The centre is read because it lies well inside the picture, away from edges where the colour
    // may be blended. The window is at scale 1, so its units are also pixels.
    const ui::Point centre = node.rect.center();
    drawn.push_back(hex(shot.pixel(static_cast<int>(centre.x), static_cast<int>(centre.y))));
  }
  // The order of drawing does not matter, but the number does: exactly two images may appear, one
  // for the user and one for the friend.
  EXPECT_THAT(drawn, ::testing::UnorderedElementsAre(hex(own), hex(friend_colour)));
}

}  // namespace
}  // namespace tandor::tray
