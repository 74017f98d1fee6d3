// A person who uses no pointer: the real tandor-tray driven by keys alone through the window
// system (Tab to a control, then Return), with the focus read from what the client painted and
// the outcomes from its screen and its engine children. No pointer event is sent at all.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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
  ASSERT_NO_FATAL_FAILURE(press(*ann_, "keep-friend"));
  ASSERT_NO_FATAL_FAILURE(press(*ben_, "requests-tab"));
  ASSERT_NO_FATAL_FAILURE(press(*ben_, "request-" + kAnnId + "-Accept"));
  ASSERT_TRUE(ann_->wait_for_element("friend-row-" + kBenId, 20s)) << "Ben is not in Ann's friends";

  ASSERT_NO_FATAL_FAILURE(press(*ann_, "friend-row-more-" + kBenId));
  ASSERT_TRUE(ann_->wait_for_element("friend-context-menu", 5s)) << "Return on the menu button opened no menu";
  ASSERT_TRUE(eventually(5s, [&] { return ann_->focused() == "friend-menu-mute"; }))
      << "the focus is on " << ann_->focused().value_or("nothing");
  ASSERT_TRUE(ann_->key("Return"));
  EXPECT_TRUE(eventually(5s, [&] { return ann_->shows_text("· Alertas silenciados"); })) << "Ben's alerts are not muted";
}

}  // namespace
}  // namespace tandor::tray::e2e
