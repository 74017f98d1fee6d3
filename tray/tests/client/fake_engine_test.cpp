// The event pump against a fake `tandor` beside a fake client: real children whose output the
// engine session readers parse, a failed connection retried once, a quality notice, a share code
// and both ends.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/src/client/event_pump.hpp"
#include "tray/src/supervisor/engine_command.hpp"
#include "tray/src/supervisor/engine_sessions.hpp"

namespace tandor::tray {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each run first appends its arguments to the calls file and then counts the lines of its own
// subcommand, so the count includes itself. The first watch sees 1 and fails to connect; the
// second sees 2 and connects. The third argument is the code, after "watch" and "--code", and one
// code selects a viewer that connects and later loses its host. Connected viewers and the share
// run until a file named end appears beside the script.
constexpr const char* kFakeEngine = R"(#!/bin/sh
dir=$(dirname "$0")
echo "$@" >> "$dir/calls"
runs=$(grep -c "^$1 " "$dir/calls")
case "$1" in
  watch)
    if [ "$3" = "LOS-T23" ]; then
      echo "[watch] ice: Connected"
      while [ ! -e "$dir/end" ]; do sleep 0.02; done
      echo "Error: the connection to the host was lost: nothing arrived from it for 20 s" >&2
      exit 1
    fi
    if [ "$runs" = 1 ]; then echo "[watch] ice: Failed"; echo "Error: ICE failed" >&2; exit 1; fi
    echo "[watch] ice: Connected"
    while [ ! -e "$dir/end" ]; do sleep 0.02; done
    echo "[watch-status] ended"
    exit 0;;
  host)
    echo '[quality-status] {"event":"automatic-bitrate-constrained","message":"Quality lowered to keep up"}'
    echo "Share this code: XYZ-789"
    while [ ! -e "$dir/end" ]; do sleep 0.02; done
    echo "Error: capture lost" >&2
    exit 1;;
esac
)";

class FakeEngineTest : public ::testing::Test {
 protected:
  FakeEngineTest() {
    env.set("APPDATA", (folder.path() / "roaming").c_str());
    env.set("LOCALAPPDATA", (folder.path() / "local").c_str());
    env.set("TANDOR_MEDIA_DIAGNOSTICS", nullptr);
    const fs::path engine = folder.path() / "tandor";
    // The stream is a temporary and closes here. That matters because a file still open for
    // writing cannot be executed.
    std::ofstream(engine) << kFakeEngine;
    fs::permissions(engine, fs::perms::owner_all);
    model.relay_url = "ws://127.0.0.1:9/ws";
    model.hooks.play_cue = [this](SoundCue c) { cues.push_back(c); };
    model.hooks.set_clipboard_text = [this](const std::string& t) { clipboard.push_back(t); };
    // Used both by the tests for the first viewer and by the pump for its retry, so both attempts
    // go through the same argument list.
    model.hooks.start_watch = [this](const std::string& code, const std::string& relay, std::size_t cascade) {
      return start(watch_arguments(code, relay, static_cast<std::uint32_t>(cascade)));
    };
  }

  Result<EngineChild> start(const std::vector<std::string>& arguments) {
    // The engine is looked for beside the client's path. No tandor-tray file is created; only its
    // folder matters, where the fixture has put the script.
    auto command = engine_command_for(folder.path() / "tandor-tray", RuntimeSearch{});
    if (!command) return fail(command.error());
    command->argv.insert(command->argv.end(), arguments.begin(), arguments.end());
    return spawn_engine_session(std::move(*command));
  }

  // Ticks until `done` holds; the children run on their own time.
  bool pump_until(const std::function<bool()>& done) {
    // Up to 500 ticks with 20 ms between them, so about 10 s before giving up. The condition is
    // tested right after each tick and sees what that tick changed.
    for (int i = 0; i < 500; ++i) {
      pump_background_events(model);
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Gives an empty list while no child has written its line yet, so it can be polled from the
  // start.
  std::vector<std::string> calls() {
    std::ifstream in(folder.path() / "calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The scripts test only whether the file exists. It ends every waiting child, and one started
  // afterwards would end as soon as it reached its loop.
  void end_children() { std::ofstream(folder.path() / "end") << ""; }

  tandor::testing::TempFolder folder;
  tandor::testing::ScopedEnv env;
  ManualClock clock;
  Tandor model{clock};
  std::vector<SoundCue> cues;
  std::vector<std::string> clipboard;
};

TEST_F(FakeEngineTest, ViewerThatFailsToConnectIsRetriedOnceThenConnectsAndEnds) {
  auto first = model.hooks.start_watch("ABC-234", model.relay_url, 2);
  ASSERT_TRUE(first) << first.error().full();
  model.watch_sessions.push_back(WatchSession{std::move(*first), "ABC-234", model.relay_url, 2, false, false, 1});
  model.screen = Screen::Watching;

  // The first child ends by itself, and the tick that notices it also starts the second. An empty
  // list is ruled out before indexing, so a session removed without a retry fails the test instead
  // of reading past the end.
  ASSERT_TRUE(pump_until([&] { return !model.watch_sessions.empty() && model.watch_sessions[0].retried; }));
  EXPECT_EQ(model.notice->text, "Trying another connection…");
  // The pump marks the retry as soon as the process is started, while the script writes its line a
  // little later, so the second call has to be waited for separately.
  ASSERT_TRUE(pump_until([&] { return calls().size() == 2; }));
  // The same line is expected twice: the retry keeps the code, the relay and cascade 2.
  const std::string watch_call = "watch --code ABC-234 --server ws://127.0.0.1:9/ws --cascade 2 --profile friend";
  EXPECT_EQ(calls(), (std::vector<std::string>{watch_call, watch_call}));

  ASSERT_TRUE(pump_until([&] { return model.watch_sessions[0].connected_cue_played; }));
  EXPECT_EQ(cues, std::vector<SoundCue>{SoundCue::WatchConnected});

  end_children();
  ASSERT_TRUE(pump_until([&] { return model.watch_sessions.empty(); }));
  EXPECT_EQ(model.notice->text, "Stream ended");
  EXPECT_EQ(cues, (std::vector<SoundCue>{SoundCue::WatchConnected, SoundCue::StreamEnded}));
  EXPECT_EQ(model.screen, Screen::Home);
}

// The engine gives up on a stream whose host it can no longer hear: that is no failure to connect,
// so nothing is tried again, and the engine's own words are what the user reads.
TEST_F(FakeEngineTest, ViewerThatLosesTheHostAfterConnectingShowsTheEnginesError) {
  auto child = model.hooks.start_watch("LOS-T23", model.relay_url, 0);
  ASSERT_TRUE(child) << child.error().full();
  model.watch_sessions.push_back(WatchSession{std::move(*child), "LOS-T23", model.relay_url, 0, false, false, 1});
  model.screen = Screen::Watching;
  // The loss must come after the pump has seen the connection, so the child is released only once
  // the cue has played.
  ASSERT_TRUE(pump_until([&] { return model.watch_sessions[0].connected_cue_played; }));

  end_children();
  ASSERT_TRUE(pump_until([&] { return model.watch_sessions.empty(); }));
  ASSERT_TRUE(model.notice.has_value());
  EXPECT_EQ(model.notice->text, "Error: the connection to the host was lost: nothing arrived from it for 20 s");
  // The exit code is 1, as with a failed connection, but this viewer had connected. A single
  // recorded call shows that no retry took place.
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_EQ(cues, (std::vector<SoundCue>{SoundCue::WatchConnected, SoundCue::ErrorAlert}));
  EXPECT_EQ(model.screen, Screen::Home);
}

TEST_F(FakeEngineTest, ShareShowsItsQualityNoticeCopiesItsCodeAndReportsItsEnd) {
  // Started directly and placed in the model by hand, since the fixture's hook serves viewers
  // only.
  auto host = start({"host"});
  ASSERT_TRUE(host) << host.error().full();
  model.host_session.emplace(std::move(*host));
  model.screen = Screen::Streaming;

  ASSERT_TRUE(pump_until([&] { return model.shown_share_code.has_value(); }));
  EXPECT_EQ(clipboard, std::vector<std::string>{"XYZ-789"});
  EXPECT_EQ(cues, std::vector<SoundCue>{SoundCue::StreamLive});
  // Waited for separately from the code, because the two lines may reach the model in different
  // ticks.
  ASSERT_TRUE(pump_until([&] { return model.notice && model.notice->text == "Quality lowered to keep up"; }));

  end_children();
  ASSERT_TRUE(pump_until([&] { return !model.host_session; }));
  // This line came through stderr, while the code and the quality notice came through stdout; both
  // streams have to be read for the test to pass.
  EXPECT_EQ(model.notice->text, "Error: capture lost");
  EXPECT_EQ(model.screen, Screen::Home);
}

}  // namespace
}  // namespace tandor::tray
