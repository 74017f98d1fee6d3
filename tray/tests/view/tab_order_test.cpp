// The keyboard's way through each screen: the tab stops in order, walked with Tab and Shift+Tab
// from the root's own focus, wrapping at both ends, on the real root view.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>

#include "tray/src/troubleshoot/troubleshoot_checks.hpp"
#include "tray/src/view/home/friend_menu_view.hpp"
#include "tray/tests/client/engine_child_fixture.hpp"
#include "tray/tests/view/view_fixture.hpp"

namespace tandor::tray::testing {
namespace {

using Ids = std::vector<std::string>;

const Ids kTitleBar{"settings", "minimise", "close"};
const Ids kSettingsAfterARun{"si", "settings-quality-0", "settings-quality-1", "settings-quality-2", "settings-quality-3",
                             "settings-fps-60", "settings-fps-120", "settings-lang-en", "settings-lang-pt-BR",
                             "interface-sounds", "open-diagnostics", "run-troubleshoot", "repair-network",
                             "send-troubleshoot-report", "copy-troubleshoot", "back-settings"};

class TabOrderTest : public ViewFixture {
 protected:
  TabOrderTest() { window.resize({480, 1400}, 1); }

  std::string focused_id() {
    for (const ui::FrameNode& n : window.last_frame().nodes) {
      if (n.focus && window.is_focused(*n.focus)) return n.element->element_id();
    }
    return "";
  }

  void press_tab(bool shift) {
    ui::KeyEvent tab;
    tab.key = "tab";
    tab.modifiers.shift = shift;
    window.key_pressed(tab);
    render();
  }

  // The ids focused by `count` presses.
  Ids walk(std::size_t count, bool shift) {
    Ids seen;
    for (std::size_t i = 0; i < count; ++i) {
      press_tab(shift);
      seen.push_back(focused_id());
    }
    return seen;
  }

  void sign_in_with_friends() {
    model->session = Session{"token", "1000", "Me", std::nullopt};
    FriendsState& f = model->friends_state;
    f.friends_loaded = true;
    f.friends = {Friend{"1", "Ana", std::nullopt}, Friend{"2", "Bo", std::nullopt}};
    f.presence_by_id["1"] = presence::Live{"ABC-234"};
    f.presence_by_id["2"] = presence::Offline{};
  }

  // A finished troubleshooting run whose firewall check failed and can be repaired.
  void troubleshoot_with_repairable_firewall() {
    TroubleshootRun run;
    for (const CheckIdentity& c : kTroubleshootChecks)
      run.checks.push_back({c.id, c.label, c.id == "firewall" ? CheckStatus::Fail : CheckStatus::Pass, "", c.id == "firewall"});
    model->troubleshoot.last_run = std::move(run);
  }
};

TEST_F(TabOrderTest, EachScreenCyclesThroughItsStopsInOrder) {
  struct Case {
    const char* what;
    std::function<void()> set_up;
    Ids body;  // the screen's stops, in order
  };
  const std::vector<Case> cases{
      {"sign-in landing", [this] { model->screen = Screen::SignIn; }, {"signin", "skip"}},
      {"home signed out", [] {}, {"friends-signin", "start", "join-code", "signout"}},
      {"home signed out, a sign-in running",
       [this] {
         model->login_session.emplace(LoginChild{std::make_shared<LoginText>(), {}, running_child().process});
       },
       {"start", "join-code", "signout"}},
      {"home signed in",
       [this] {
         sign_in_with_friends();
         model->watch_sessions.push_back(WatchSession{running_child(), "QRS-789", "", 0, false, false, 1});
       },
       {"friends-tab", "requests-tab", "paste-friend", "copy-friend", "open-watching", "join-friend-1",
        "friend-row-more-1", "friend-row-more-2", "start", "join-code", "signout"}},
      {"home, requests",
       [this] {
         sign_in_with_friends();
         model->home_tab = HomeTab::Requests;
         model->friends_state.friend_lists.incoming.push_back(Contact{"3", "Cy", std::nullopt, "r1"});
         model->friends_state.friend_lists.outgoing.push_back(Contact{"4", "Di", std::nullopt, "r2"});
       },
       {"friends-tab", "requests-tab", "paste-friend", "copy-friend", "request-3-Decline", "request-3-Accept",
        "request-4-Cancel", "start", "join-code", "signout"}},
      {"home, a suggestion",
       [this] {
         sign_in_with_friends();
         model->friends_state.people_seen = {Friend{"5", "Ed", std::nullopt}};
       },
       {"friends-tab", "requests-tab", "paste-friend", "copy-friend", "keep-friend", "dismiss-friend", "join-friend-1",
        "friend-row-more-1", "friend-row-more-2", "start", "join-code", "signout"}},
      {"share picker",
       [this] {
         model->screen = Screen::Share;
         model->picker.source_targets = {{0, "Entire screen", "", 1920, 1080},
                                           {11, "Notes", "notepad.exe", 800, 600},
                                           {12, "Board", "board", 800, 600}};
       },
       {"refresh", "display", "w11", "w12", "q0", "q1", "q2", "q3", "back"}},
      {"streaming",
       [this] {
         ChildSessionState hosting;
         hosting.share_code = "ABC-234";
         model->host_session.emplace(running_child(hosting));
         model->chosen_source = WindowTarget{11, "Notes", "notepad.exe", 800, 600};
         model->screen = Screen::Streaming;
       },
       {"code", "back-streaming", "stop"}},
      {"watching",
       [this] {
         model->watch_sessions.push_back(WatchSession{running_child(), "QRS-789", "", 0, false, false, 1});
         model->screen = Screen::Watching;
       },
       {"leave-watch-0", "join-another", "back-watching", "leave-all"}},
      {"settings",
       [this] { model->screen = Screen::Settings; },
       {"si", "settings-quality-0", "settings-quality-1", "settings-quality-2", "settings-quality-3", "settings-fps-60",
        "settings-fps-120", "settings-lang-en", "settings-lang-pt-BR", "interface-sounds", "open-diagnostics",
        "run-troubleshoot", "back-settings"}},
      {"settings after a troubleshooting run with a repairable firewall",
       [this] {
         model->screen = Screen::Settings;
         troubleshoot_with_repairable_firewall();
       },
       kSettingsAfterARun},
      // The notice floats over the card's "Sign in" and the picker's "Refresh": they take no
      // focus while it shows, its own dismiss button does.
      {"a notice over home signed out",
       [this] { show_notice(*model, NoticeKind::Info, "Copy a stream code first"); },
       {"start", "join-code", "signout", "dismiss-error"}},
      {"a failure notice over the picker",
       [this] {
         model->screen = Screen::Share;
         model->picker.source_targets = {{0, "Entire screen", "", 1920, 1080}, {11, "Notes", "notepad.exe", 800, 600}};
         show_error_notice(*model, "Could not start streaming: could not start the tandor binary");
       },
       {"display", "w11", "q0", "q1", "q2", "q3", "back", "dismiss-error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model = std::make_shared<Tandor>(clock);
    model->screen = Screen::Home;
    c.set_up();
    window.focus(ui::FocusHandle());  // as after a screen change: nothing in the tree holds the focus
    window.request_redraw();
    render();
    // From the root's own focus Tab goes into the screen, then on to the title bar, and from its
    // last stop wraps to the first.
    Ids order = c.body;
    order.insert(order.end(), kTitleBar.begin(), kTitleBar.end());
    Ids expected = order;
    expected.push_back(order.front());
    Ids forward = walk(order.size() + 1, false);
    EXPECT_EQ(forward, expected) << fmt::format("{}", fmt::join(forward, " "));
    // Shift+Tab from the first wraps to the last and walks back.
    Ids backward = walk(order.size(), true);
    EXPECT_EQ(backward, Ids(order.rbegin(), order.rend())) << fmt::format("{}", fmt::join(backward, " "));
  }
}

// At the window's own size the Settings list scrolls, and shades its edges where more lies
// beyond them: each control Tab reaches in it, down to the last and back up, ends clear of the
// shade, so its label reads and its focus shows whole.
TEST_F(TabOrderTest, SettingsTabbedToItsLastControlShowsEachClearOfTheShades) {
  window.resize({480, 660}, 1);
  model->screen = Screen::Settings;
  troubleshoot_with_repairable_firewall();
  render();
  clock.advance(std::chrono::seconds(1));  // the groups have slid in
  render();
  const ui::ScrollHandle list = model->settings_scroll;
  ASSERT_GT(window.bounds_of("copy-troubleshoot")->bottom(), list.bounds().bottom()) << "the case scrolls nothing";
  const std::size_t scroller = window.last_frame().find("settings-scroll");
  auto in_list = [&](const ui::FrameNode* n) {
    const auto up = window.last_frame().ancestors_of(static_cast<std::size_t>(n - window.last_frame().nodes.data()));
    return std::find(up.begin(), up.end(), scroller) != up.end();
  };
  auto check_clear = [&](const std::string& id) {
    const ui::FrameNode* n = node(id);
    ASSERT_TRUE(n) << id;
    if (!in_list(n)) return;
    // A shade reaches 46 px in (a third of a short list), over an edge with more beyond it.
    const ui::Rect view = list.bounds();
    const float reach = std::min(view.height / 3, 46.0f);
    const float beyond_top = -list.offset().y;
    const float beyond_bottom = list.max_offset().height + list.offset().y;
    EXPECT_GE(n->rect.y, view.y + (beyond_top > 0.5f ? reach : 0) - 0.5f)
        << id << " at " << n->rect.y << " under the top shade, " << beyond_top << " px scrolled";
    EXPECT_LE(n->rect.bottom(), view.bottom() - (beyond_bottom > 0.5f ? reach : 0) + 0.5f)
        << id << " ending at " << n->rect.bottom() << " under the bottom shade of " << view.bottom() << ", "
        << beyond_bottom << " px more below";
  };
  const Ids in_settings(kSettingsAfterARun.begin(), kSettingsAfterARun.end() - 1);  // all but Done, below the list
  Ids forward;
  for (std::size_t i = 0; i < in_settings.size(); ++i) {
    press_tab(false);
    forward.push_back(focused_id());
    check_clear(forward.back());
  }
  EXPECT_EQ(forward, in_settings) << fmt::format("{}", fmt::join(forward, " "));
  EXPECT_EQ(forward.back(), "copy-troubleshoot");
  Ids backward;
  for (std::size_t i = 1; i < in_settings.size(); ++i) {
    press_tab(true);
    backward.push_back(focused_id());
    check_clear(backward.back());
  }
  EXPECT_EQ(backward, Ids(in_settings.rbegin() + 1, in_settings.rend())) << fmt::format("{}", fmt::join(backward, " "));
}

// Return on "Continue without signing in" takes its button away with the landing: the focus goes
// back to the root, so the next Tab enters Home rather than the title bar.
TEST_F(TabOrderTest, AfterAScreenChangeTabEntersTheNewScreen) {
  model->screen = Screen::SignIn;
  render();
  Ids seen = walk(2, false);
  ASSERT_EQ(seen, (Ids{"signin", "skip"}));
  ui::KeyEvent enter;
  enter.key = "enter";
  window.key_pressed(enter);
  render();
  render();
  ASSERT_EQ(model->screen, Screen::Home);
  EXPECT_TRUE(window.is_focused(*model->root_focus));
  EXPECT_EQ(walk(1, false), Ids{"friends-signin"});
}

// The "on" fill covers the track: the focus must show over it too.
TEST_F(TabOrderTest, TheSoundsSwitchShowsItsFocusOnAndOff) {
  model->screen = Screen::Settings;
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    model->audio_haptics = on;
    window.request_redraw();
    render();
    for (int i = 0; i < 20 && focused_id() != "interface-sounds"; ++i) press_tab(false);
    ASSERT_EQ(focused_id(), "interface-sounds");
    const ui::Style& track = node("interface-sounds")->element->style_ref();
    if (on) {
      ASSERT_EQ(track.shadows.size(), 1u);
      EXPECT_EQ(track.shadows[0].color, ui::Color::rgb(0x99948A));
      EXPECT_GT(track.shadows[0].spread, 0);
    } else {
      EXPECT_EQ(track.background, ui::Fill(ui::Color::rgb(0x99948A)));
    }
  }
}

TEST_F(TabOrderTest, TheFriendMenuIsWalkedInItsOwnOrderAndTabFromOutsideClosesIt) {
  sign_in_with_friends();
  model->friends_state.friends.push_back(Friend{"3", "Cy", std::nullopt});
  render();
  // The friend in the middle can move both ways: all four entries.
  open_friend_menu(model->friend_menu, model->friends_state.friends[1], 10, 10, window);
  render();
  Ids seen{focused_id()};
  for (const std::string& id : walk(3, false)) seen.push_back(id);
  EXPECT_EQ(seen, (Ids{"friend-menu-mute", "friend-menu-move-up", "friend-menu-move-down", "friend-menu-remove"}));
  ASSERT_TRUE(model->friend_menu) << "Tab inside the menu keeps it open";
  press_tab(false);
  EXPECT_NE(focused_id(), "") << "Tab past the menu's last entry goes on in the window";
  press_tab(false);
  EXPECT_FALSE(model->friend_menu) << "Tab from outside the menu closes it";
}

}  // namespace
}  // namespace tandor::tray::testing
