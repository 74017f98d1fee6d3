// Two people, each with the real tandor-tray on a display of their own, used the way a person
// uses it: clicks at what the window shows and keys at what holds the focus, through the window
// system. Behind them the real relay keeps accounts in a storage emulator, Discord is faked on
// loopback, and a stand-in browser follows each sign-in page. A picture of both screens is kept
// after every step.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/temp_folder.hpp"
#include "tray/tests/e2e/client_program.hpp"
#include "tray/tests/e2e/relay_services.hpp"
#include "tray/tests/e2e/two_clients.hpp"

namespace tandor::tray::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTable = "tandore2e";
constexpr std::uint32_t kSharedColour = 0x1FA85C;
const std::string kAnnId = "71000000000000001";
const std::string kBenId = "72000000000000002";

// Where the pictures go: TANDOR_E2E_SHOTS, or the build's test output.
fs::path shots_folder() {
  const char* chosen = std::getenv("TANDOR_E2E_SHOTS");
  fs::path folder = chosen && *chosen ? fs::path(chosen) : fs::path(TANDOR_TEST_OUTPUT) / "client-e2e";
  fs::create_directories(folder);
  return folder;
}

bool has_media_log(const fs::path& folder) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("tandor-media-") && name.ends_with(".jsonl") && entry.file_size(ec) > 0) return true;
  }
  return false;
}

class ClientEndToEnd : public TwoClients {
 protected:
  void SetUp() override {
    const char* viewer_display = std::getenv("TANDOR_E2E_VIEWER_DISPLAY");
    ASSERT_NO_FATAL_FAILURE(start(kTable, BrowserStandIn::exits,
                                  viewer_display && *viewer_display ? std::optional<std::string>(viewer_display)
                                                                    : std::nullopt));
    shots_ = shots_folder();
  }

  void TearDown() override {
    if (HasFailure()) {
      if (ann_) picture("failed");
      ADD_FAILURE() << what_was_said();
    }
    std::cout << "Pictures of each step: " << shots_.string() << "\n";
  }

  // Both screens after a step, as "{n}-{step}-ann.png" and "{n}-{step}-ben.png".
  void picture(const std::string& step) {
    // Entrance animations (a menu, a row, a button) run up to a quarter second; the picture
    // shows what a person sees once they have settled.
    std::this_thread::sleep_for(300ms);
    const std::string stem = (shots_ / fmt::format("{:02}-{}", ++pictures_, step)).string();
    EXPECT_TRUE(ann_display_->screenshot(stem + "-ann.png")) << step;
    EXPECT_TRUE(ben_display_->screenshot(stem + "-ben.png")) << step;
  }

  fs::path shots_;
  int pictures_ = 0;
};

TEST_F(ClientEndToEnd, TwoFriendsShareAWindowAndWatchItThroughTheirClients) {
  // The window Ann will share: one flat colour, moved clear of her client's centred main window
  // (the window manager places new windows in the middle).
  const x11::WindowId shared = x11::testing::create_window(
      ann_display_->connection(), {.width = 560, .height = 400, .net_wm_name = std::string("Colour Board")});
  x11::testing::paint_window(ann_display_->connection(), shared, kSharedColour);
  ASSERT_TRUE(ann_display_->move_window(shared, 40, 40));

  ASSERT_TRUE(eventually(20s, [&] { return ann_->element("tandor-app") && ben_->element("tandor-app"); }))
      << "the main windows did not open";
  picture("clients-open");

  ASSERT_NO_FATAL_FAILURE(sign_in(*ann_, services_->discord(), kAnnId, "Ann"));
  ASSERT_NO_FATAL_FAILURE(sign_in(*ben_, services_->discord(), kBenId, "Ben"));
  EXPECT_EQ(services_->discord().requests_to("/oauth2/authorize").size(), 2u) << "each sign-in went through the browser";
  picture("signed-in");

  // Ben copies his friend code and hands it to Ann (a chat would carry it); she adds him with it.
  ASSERT_TRUE(ben_->click("copy-friend"));
  std::optional<std::string> code;
  ASSERT_TRUE(eventually(5s, [&] { return (code = ben_display_->clipboard()) && !code->empty(); })) << "no friend code copied";
  ASSERT_TRUE(ann_display_->set_clipboard(*code));
  ASSERT_TRUE(ann_->click("paste-friend"));
  ASSERT_TRUE(ann_->wait_for_element("keep-friend", 10s)) << "the code did not find Ben";
  picture("friend-found");
  ASSERT_TRUE(ann_->click("keep-friend"));
  picture("friend-request-sent");
  ASSERT_TRUE(ben_->wait_for_element("requests-tab", 5s));
  ASSERT_TRUE(ben_->click("requests-tab"));
  const std::string accept = "request-" + kAnnId + "-Accept";
  ASSERT_TRUE(ben_->wait_for_element(accept, 20s)) << "Ann's request did not reach Ben";
  picture("friend-request-seen");
  // Ben accepts from the keyboard: Tab until the Accept button holds the focus, then Return.
  ASSERT_TRUE(ben_->tab_to(accept)) << "Tab does not reach Accept; the focus is on " << ben_->focused().value_or("nothing");
  ASSERT_TRUE(ben_->key("Return"));
  ASSERT_TRUE(ann_->wait_for_element("friend-row-" + kBenId, 20s)) << "Ben is not in Ann's friends";
  ASSERT_TRUE(ben_->click("friends-tab"));
  ASSERT_TRUE(ben_->wait_for_element("friend-row-" + kAnnId, 20s)) << "Ann is not in Ben's friends";
  picture("friends");

  // Ann opens Ben's friend menu from the keyboard and leaves it with Escape: the focus goes back
  // to the menu button it came from.
  const std::string more = "friend-row-more-" + kBenId;
  ASSERT_TRUE(ann_->tab_to(more)) << "the focus is on " << ann_->focused().value_or("nothing");
  ASSERT_TRUE(ann_->key("Return"));
  ASSERT_TRUE(ann_->wait_for_element("friend-context-menu", 5s)) << "Return on the menu button opened no menu";
  picture("friend-menu");
  ASSERT_TRUE(ann_->key("Escape"));
  ASSERT_TRUE(eventually(5s, [&] { return !ann_->element("friend-context-menu"); })) << "Escape did not close the menu";
  EXPECT_EQ(ann_->focused(), more);

  // Ann shares the colour window from her picker, reached with Tab and space.
  ASSERT_TRUE(ann_->tab_to("start")) << "the focus is on " << ann_->focused().value_or("nothing");
  ASSERT_TRUE(ann_->key("space"));
  const std::string card = "w" + std::to_string(shared);
  ASSERT_TRUE(ann_->wait_for_element(card, 20s)) << "the picker does not offer the colour window";
  picture("picker");
  ASSERT_TRUE(ann_->click(card));
  ASSERT_TRUE(ann_->wait_for_element("stop", 20s)) << "Ann is not streaming";
  picture("streaming");

  // Ben's Home shows Ann live, with a Join button, within the presence limit.
  const std::string join = "join-friend-" + kAnnId;
  ASSERT_TRUE(ben_->wait_for_element(join, 30s)) << "Ben does not see Ann live";
  EXPECT_TRUE(ben_->shows_text("Streaming now"));
  picture("friend-live");
  ASSERT_TRUE(ben_->click(join));
  std::optional<x11::TopLevelWindow> viewer;
  ASSERT_TRUE(eventually(30s, [&] {
    for (const x11::TopLevelWindow& w : ben_display_->windows()) {
      if (w.viewable && w.pid != static_cast<std::uint32_t>(ben_->pid()) && w.geometry.width >= 200) {
        const auto centre = ben_display_->pixel(w.geometry.x + w.geometry.width / 2, w.geometry.y + w.geometry.height / 2);
        if (centre && near_colour(*centre, kSharedColour)) {
          viewer = w;
          return true;
        }
      }
    }
    return false;
  })) << "no viewer window showing the shared colour on Ben's display";
  picture("watching");
  ASSERT_TRUE(eventually(20s, [&] { return ann_->shows_text("1 watching") && ann_->shows_text("Ben"); }))
      << "Ann's streaming screen does not list Ben";
  picture("watched");

  // Ann stops: Ben's viewer window ends and his Home shows Ann no longer live.
  ASSERT_TRUE(ann_->click("stop"));
  ASSERT_TRUE(eventually(20s, [&] {
    for (const x11::TopLevelWindow& w : ben_display_->windows()) {
      if (w.id == viewer->id && w.viewable) return false;
    }
    return true;
  })) << "Ben's viewer window is still open";
  EXPECT_TRUE(eventually(4s, [&] { return ben_->shows_text("Stream ended"); })) << "Ben was not told the stream ended";
  ASSERT_TRUE(eventually(30s, [&] {
    return ben_->element("friend-row-" + kAnnId) && !ben_->element(join) && ben_->shows_text("Not streaming") &&
           !ben_->shows_text("Streaming now");
  })) << "Ben's Home still shows Ann live";

  EXPECT_FALSE(ann_->element("stop")) << "Ann is still on her streaming screen";
  picture("stream-ended");

  // Ann's engine kept its media log in her state folder, where Troubleshoot finds the share.
  const fs::path diagnostics = ann_->home() / ".local" / "state" / "tandor" / "diagnostics";
  EXPECT_TRUE(has_media_log(diagnostics)) << "no media log in " << diagnostics;
  ASSERT_TRUE(ann_->click("settings"));
  ASSERT_TRUE(ann_->scroll_to("run-troubleshoot")) << "Settings shows no Troubleshoot button";
  ASSERT_TRUE(ann_->click("run-troubleshoot"));
  EXPECT_TRUE(eventually(45s, [&] { return ann_->scroll_to("troubleshoot-connection", 2) && ann_->shows_text("Connection established"); }))
      << "Troubleshoot does not show the share's connection";
  picture("troubleshoot");

  // Sign-in, friends, presence and avatars all went to this computer past the sessions' proxy.
  EXPECT_EQ(proxy_.heads(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tandor::tray::e2e
