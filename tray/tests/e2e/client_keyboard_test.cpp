// A person who uses no pointer: the real tandor-tray driven by keys alone through the window
// system (Tab to a control, then Return), with the focus read from what the client painted and
// the outcomes from its screen and its engine children. No pointer event is sent at all.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/tests/e2e/client_program.hpp"
#include "tray/tests/e2e/relay_services.hpp"
#include "tray/tests/e2e/two_clients.hpp"

namespace tandor::tray::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTable = "tandorkeys";
const std::string kAnnId = "73000000000000003";
const std::string kBenId = "74000000000000004";

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The client's engine children now running `tandor host`.
int shares_running(const ClientProgram& client) {
  int count = 0;
  for (pid_t pid : client.engine_processes()) {
    const std::string argv = read_text("/proc/" + std::to_string(pid) + "/cmdline");
    if (argv.find(std::string("host\0--hwnd", 11)) != std::string::npos) ++count;
  }
  return count;
}

bool overlap(const x11::Geometry& a, const x11::Geometry& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

std::string joined(const std::vector<std::string>& ids) {
  std::string text;
  for (const std::string& id : ids) text += (text.empty() ? "" : " ") + id;
  return text;
}

class ClientByKeys : public TwoClients {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start(kTable, BrowserStandIn::exits)); }
  void TearDown() override {
    if (HasFailure()) ADD_FAILURE() << what_was_said();
  }

  // Tab until the control holds the focus, then Return on it.
  static void press(ClientProgram& client, const std::string& id) {
    ASSERT_TRUE(client.wait_for_element(id, 30s)) << id << " is not on the screen";
    ASSERT_TRUE(client.tab_to(id)) << "Tab does not reach " << id << "; the focus is on "
                                   << client.focused().value_or("nothing");
    ASSERT_TRUE(client.key("Return")) << id;
  }

  static void sign_in_by_keys(ClientProgram& client, testing::FakeDiscord& discord, const std::string& id,
                              const std::string& name, const std::string& button) {
    discord.set_user(discord_user(id, name));
    ASSERT_NO_FATAL_FAILURE(press(client, button));
    ASSERT_TRUE(eventually(30s, [&] { return client.element("friends-tab") && client.shows_text(name); }))
        << name << " is not signed in";
  }

  // Tab (or Shift+Tab) once; the focus must land where the notice, still shown, leaves it in sight.
  void tab_beside_the_notice(bool backwards, std::vector<std::string>& seen) {
    const std::optional<std::string> id = ann_->press_tab(backwards);
    ASSERT_TRUE(id) << "the focus did not move from " << joined(seen);
    seen.push_back(*id);
    const auto notice = ann_->element("notice");
    const auto box = ann_->element(*id);
    ASSERT_TRUE(notice) << "the notice was gone before the focus reached " << *id << ": the case shows nothing";
    ASSERT_TRUE(box) << *id;
    EXPECT_FALSE(overlap(*box, *notice)) << *id << " is under the notice; the focus went " << joined(seen);
  }

  // Ann's client again, as a copy beside an engine whose window listing fails as it would with
  // the display refusing it; every other command goes to the real engine.
  void restart_ann_with_a_failing_window_list() {
    const fs::path client = programs_.path() / "tandor-tray";
    fs::copy_file(testing::built_program("tandor-tray"), client);
    const fs::path engine = programs_.path() / "tandor";
    std::ofstream(engine) << "#!/bin/sh\n"
                          << "if [ \"$1\" = list ]; then echo 'could not open the X display' >&2; exit 1; fi\n"
                          << "exec '" << testing::built_program("tandor") << "' \"$@\"\n";
    fs::permissions(engine, fs::perms::owner_all);
    ann_.reset();
    ann_ = std::make_unique<ClientProgram>(*ann_display_, ClientSetup{services_->relay_url(), bin_.path(), client, proxy_.url()});
  }

  // With TANDOR_E2E_SHOTS set, Ann's screen (or Ben's) as "{name}.png" there.
  void keep_picture(const std::string& name, bool of_ben = false) {
    EXPECT_TRUE((of_ben ? ben_display_ : ann_display_)->keep_picture(name)) << name;
  }

  // A notice has come up over the focused control: the focus is on the notice's dismiss control
  // instead, and Return there puts it back on the control, in sight again.
  static void dismiss_the_notice_over(ClientProgram& client, const std::string& id, const std::function<void()>& seen) {
    ASSERT_TRUE(eventually(3s, [&] { return client.focused() == "dismiss-error"; }))
        << "the focus stays under the notice, on " << client.focused().value_or("nothing");
    const auto notice = client.element("notice");
    const auto covered = client.element(id);
    ASSERT_TRUE(notice && covered) << "the notice went before the case showed";
    EXPECT_TRUE(overlap(*notice, *covered)) << "the notice is not over " << id << ": the case shows nothing";
    seen();
    ASSERT_TRUE(client.key("Return"));
    EXPECT_TRUE(eventually(3s, [&] { return !client.element("notice") && client.focused() == id; }))
        << "the focus did not come back to " << id << " but is on " << client.focused().value_or("nothing");
  }

  testing::TempFolder programs_;
};

TEST_F(ClientByKeys, ShareChangeSettingsAndMuteAFriendWithTheKeyboardAlone) {
  const x11::WindowId shared = x11::testing::create_window(
      ann_display_->connection(), {.width = 400, .height = 300, .net_wm_name = std::string("Key Board")});
  x11::testing::paint_window(ann_display_->connection(), shared, 0x3355AA);
  ASSERT_TRUE(eventually(20s, [&] { return ann_->main_window() && ann_->element("skip"); })) << "no sign-in landing";
  // The new window took the keyboard focus; the person comes back to the client as Alt+Tab would.
  ASSERT_TRUE(ann_display_->activate(ann_->main_window()->id));

  // Anonymous: a share started from the picker's card and stopped again.
  ASSERT_NO_FATAL_FAILURE(press(*ann_, "skip"));
  ASSERT_NO_FATAL_FAILURE(press(*ann_, "start"));
  ASSERT_NO_FATAL_FAILURE(press(*ann_, "w" + std::to_string(shared)));
  ASSERT_TRUE(ann_->wait_for_element("stop", 20s)) << "no streaming screen";
  EXPECT_TRUE(eventually(10s, [&] { return shares_running(*ann_) == 1; })) << "no share runs";
  ASSERT_NO_FATAL_FAILURE(press(*ann_, "stop"));
  EXPECT_TRUE(eventually(10s, [&] { return !ann_->element("stop") && ann_->element("start"); }))
      << "the streaming screen stays";
  EXPECT_TRUE(eventually(10s, [&] { return shares_running(*ann_) == 0; })) << "the share still runs";

  // Settings: the frame rate, then the language; Done goes back Home.
  ASSERT_NO_FATAL_FAILURE(press(*ann_, "settings"));
  ASSERT_NO_FATAL_FAILURE(press(*ann_, "settings-fps-120"));
  EXPECT_TRUE(eventually(5s, [&] { return ann_->shows_text("Needs a 120 Hz display. Heavier to encode"); }))
      << "120 FPS was not chosen";
  ASSERT_NO_FATAL_FAILURE(press(*ann_, "settings-lang-pt-BR"));
  EXPECT_TRUE(eventually(5s, [&] { return ann_->shows_text("/ AJUSTES") && ann_->shows_text("Pronto"); }))
      << "the interface is not in Portuguese";
  ASSERT_NO_FATAL_FAILURE(press(*ann_, "back-settings"));
  EXPECT_TRUE(eventually(5s, [&] { return ann_->shows_text("Começar a transmitir"); })) << "not back Home";

  // Signed in and friends with Ben, all by keys; then Ben's alerts muted from his row's menu.
  ASSERT_NO_FATAL_FAILURE(sign_in_by_keys(*ann_, services_->discord(), kAnnId, "Ann", "friends-signin"));
  ASSERT_TRUE(eventually(20s, [&] { return ben_->main_window() && ben_->element("signin"); }));
  ASSERT_TRUE(ben_display_->activate(ben_->main_window()->id));
  ASSERT_NO_FATAL_FAILURE(sign_in_by_keys(*ben_, services_->discord(), kBenId, "Ben", "signin"));
  ASSERT_NO_FATAL_FAILURE(press(*ben_, "copy-friend"));
  std::optional<std::string> code;
  ASSERT_TRUE(eventually(5s, [&] { return (code = ben_display_->clipboard()) && !code->empty(); })) << "no friend code";
  ASSERT_TRUE(ann_display_->set_clipboard(*code));
  ASSERT_NO_FATAL_FAILURE(press(*ann_, "paste-friend"));
  // Ben has Tab on Requests when Ann's request comes with its notice over Home's tabs. Until his
  // code's notice has gone, Tab passes Requests by.
  ASSERT_TRUE(eventually(6s, [&] { return !ben_->element("notice"); })) << "the notice stays";
  ASSERT_TRUE(ben_->tab_to("requests-tab")) << "the focus is on " << ben_->focused().value_or("nothing");
  keep_picture("focus-before-notice", true);
  ASSERT_NO_FATAL_FAILURE(press(*ann_, "keep-friend"));
  ASSERT_TRUE(ben_->wait_for_element("notice", 30s)) << "Ben is not told of Ann's request";
  ASSERT_NO_FATAL_FAILURE(dismiss_the_notice_over(*ben_, "requests-tab", [&] { keep_picture("focus-on-notice", true); }));
  keep_picture("focus-after-notice", true);
  ASSERT_TRUE(ben_->key("Return"));
  ASSERT_NO_FATAL_FAILURE(press(*ben_, "request-" + kAnnId + "-Accept"));
  ASSERT_TRUE(ann_->wait_for_element("friend-row-" + kBenId, 20s)) << "Ben is not in Ann's friends";

  ASSERT_NO_FATAL_FAILURE(press(*ann_, "friend-row-more-" + kBenId));
  ASSERT_TRUE(ann_->wait_for_element("friend-context-menu", 5s)) << "Return on the menu button opened no menu";
  ASSERT_TRUE(eventually(5s, [&] { return ann_->focused() == "friend-menu-mute"; }))
      << "the focus is on " << ann_->focused().value_or("nothing");
  ASSERT_TRUE(ann_->key("Return"));
  EXPECT_TRUE(eventually(5s, [&] { return ann_->shows_text("· Alertas silenciados"); })) << "Ben's alerts are not muted";
}

// A notice floats over the top of the screen for 4 s: Tab and Shift+Tab pass by the controls it
// covers, on Home ("Sign in" on the friends card) and in the picker ("Refresh", under the notice
// that the windows could not be listed). Settings, tabbed down its list to the report's last
// button, shows each control clear of the shade over the list's lower edge.
TEST_F(ClientByKeys, TheFocusLandsOnlyWhereItShowsBesideANoticeAndAboveTheSettingsShade) {
  ASSERT_NO_FATAL_FAILURE(restart_ann_with_a_failing_window_list());
  ASSERT_TRUE(eventually(20s, [&] { return ann_->main_window() && ann_->element("skip"); })) << "no sign-in landing";
  ASSERT_TRUE(ann_display_->activate(ann_->main_window()->id));
  ASSERT_NO_FATAL_FAILURE(press(*ann_, "skip"));

  // No code on the clipboard: "Join with a code" says so in a notice.
  ASSERT_TRUE(ann_display_->set_clipboard("no code here"));
  ASSERT_NO_FATAL_FAILURE(press(*ann_, "join-code"));
  ASSERT_TRUE(ann_->wait_for_element("notice", 5s)) << "no notice";
  std::vector<std::string> seen{"join-code"};
  for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(tab_beside_the_notice(true, seen));
  keep_picture("home-notice");

  // The picker: the listing fails, and its notice stands over Refresh.
  ASSERT_NO_FATAL_FAILURE(press(*ann_, "start"));
  ASSERT_TRUE(eventually(10s, [&] { return ann_->shows_text("No windows found") && ann_->element("notice"); }))
      << "the listing did not fail";
  seen = {"(the picker)"};
  ASSERT_NO_FATAL_FAILURE(tab_beside_the_notice(false, seen));
  ASSERT_NO_FATAL_FAILURE(tab_beside_the_notice(true, seen));
  keep_picture("picker-notice");
  // Refresh fails the same way: its notice comes up over Refresh itself.
  ASSERT_TRUE(eventually(6s, [&] { return !ann_->element("notice"); })) << "the notice stays";
  ASSERT_NO_FATAL_FAILURE(press(*ann_, "refresh"));
  ASSERT_TRUE(ann_->wait_for_element("notice", 10s)) << "Refresh brought no notice";
  ASSERT_NO_FATAL_FAILURE(dismiss_the_notice_over(*ann_, "refresh", [&] { keep_picture("picker-refresh-notice"); }));
  ASSERT_NO_FATAL_FAILURE(press(*ann_, "back"));

  // Settings, down to Troubleshoot and, once it has run, on to its report's buttons: while more
  // lies below, a control ends above the list's lower shade, 46 px deep; the end of the HELP
  // group 8 px above the list's edge means the list has reached its end, which has no shade.
  ASSERT_TRUE(eventually(5s, [&] { return !ann_->element("notice"); })) << "the notice stays";
  ASSERT_NO_FATAL_FAILURE(press(*ann_, "settings"));
  ASSERT_TRUE(ann_->wait_for_element("settings-scroll", 5s)) << "no Settings";
  std::this_thread::sleep_for(500ms);  // the groups have slid in
  seen.clear();
  auto tab_down_to = [&](const std::string& last) {
    for (int presses = 0; seen.empty() || seen.back() != last; ++presses) {
      ASSERT_LT(presses, 20) << "Tab does not reach " << last << ": " << joined(seen);
      const std::optional<std::string> id = ann_->press_tab();
      ASSERT_TRUE(id) << "the focus did not move from " << joined(seen);
      seen.push_back(*id);
      const auto list = ann_->element("settings-scroll");
      const auto help = ann_->element("settings-group-3");
      const auto box = ann_->element(*id);
      ASSERT_TRUE(list && box) << *id;
      const int list_bottom = list->y + list->height;
      if (box->y < list->y || box->y + box->height > list_bottom) continue;  // the title bar and Done
      const bool at_end = help && help->y + help->height + 8 <= list_bottom + 1;
      if (!at_end) {
        EXPECT_LE(box->y + box->height, list_bottom - 46 + 1)
            << *id << " ends under the list's lower shade; the focus went " << joined(seen);
      }
    }
  };
  ASSERT_NO_FATAL_FAILURE(tab_down_to("run-troubleshoot"));
  ASSERT_TRUE(ann_->key("Return"));
  ASSERT_TRUE(eventually(90s, [&] { return ann_->shows_text("Here’s what we found:"); })) << "Troubleshoot did not finish";
  ASSERT_NO_FATAL_FAILURE(tab_down_to("copy-troubleshoot"));
  keep_picture("settings-last");
}

}  // namespace
}  // namespace tandor::tray::e2e
