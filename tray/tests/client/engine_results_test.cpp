// The event pump against share and viewer children that ended or run, as their readers recorded
// them.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <atomic>
#include <thread>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/src/client/event_pump.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/tests/client/engine_child_fixture.hpp"

namespace tandor::tray {
namespace {

using testing::ended_child;
using testing::running_child;

// Taken from the string table, so the cases below follow its English wording.
const std::string kCouldNotConnect(ui_text(Language::English, UiText::CouldNotConnect));

// What the readers leave after a direct connection failed: ice_connected and relay_lost stay
// false. Together with exit code 1 and a retry left, this is the state that gets a second attempt.
ChildSessionState ice_failure(std::string line = "Error: ICE failed") {
  ChildSessionState s;
  s.ice_failed = true;
  s.error_line = std::move(line);
  return s;
}

class EngineResultsTest : public ::testing::Test {
 protected:
  EngineResultsTest() {
    env.set("APPDATA", folder.path().c_str());
    model.session = Session{"token", "42", "me", std::nullopt};
    model.relay_url = "ws://127.0.0.1:1/ws";
    model.hooks.play_cue = [this](SoundCue c) { cues.push_back(c); };
    model.hooks.set_clipboard_text = [this](const std::string& t) { clipboard.push_back(t); };
    // Notes the attempt before deciding whether it works, so starts also counts the ones that
    // fail. A successful start returns a child that keeps running, which the next tick finds
    // alive.
    model.hooks.start_watch = [this](const std::string& code, const std::string& relay, std::size_t cascade) -> Result<EngineChild> {
      starts.push_back(code + " " + relay + " " + std::to_string(cascade));
      if (!start_works) return std::unexpected(Error("could not start the tandor binary"));
      return running_child();
    };
  }

  // Keeps the two retry fields in step: a session already retried has 0 retries left, a fresh one
  // has 1.
  void add_watch(EngineChild child, std::size_t cascade = 0, bool retried = false) {
    model.watch_sessions.push_back(
        WatchSession{std::move(child), "ABC-234", model.relay_url, cascade, retried, false, retried ? 0 : 1});
  }

  std::string notice_text() const { return model.notice ? model.notice->text : std::string("<none>"); }

  tandor::testing::TempFolder folder;
  tandor::testing::ScopedEnv env;
  ManualClock clock;
  Tandor model{clock};
  std::vector<SoundCue> cues;
  std::vector<std::string> clipboard;
  std::vector<std::string> starts;
  bool start_works = true;
};

TEST_F(EngineResultsTest, FailedDirectConnectionIsStartedOnceMoreAtTheSamePlace) {
  model.screen = Screen::Watching;
  // ended_child returns once the process has exited but is not yet reaped, so a single tick is
  // enough to see the end.
  add_watch(ended_child(1, ice_failure()), 3);
  pump_background_events(model);
  // The new child takes the old one's place in the list, with the same code, relay and cascade 3.
  // As the list never becomes empty, the screen stays on Watching, and no error cue sounds for a
  // failure that is being retried.
  ASSERT_EQ(model.watch_sessions.size(), 1u);
  EXPECT_EQ(starts, std::vector<std::string>{"ABC-234 ws://127.0.0.1:1/ws 3"});
  EXPECT_TRUE(model.watch_sessions[0].retried);
  EXPECT_EQ(model.watch_sessions[0].retries_left, 0);
  EXPECT_EQ(model.watch_sessions[0].cascade, 3u);
  EXPECT_EQ(notice_text(), "Trying another connection…");
  EXPECT_EQ(model.notice->kind, NoticeKind::Info);
  EXPECT_TRUE(cues.empty());
  EXPECT_EQ(model.screen, Screen::Watching);
}

// One ended viewer and what the user gets from it. start_works matters only where a retry is
// attempted.
struct EndCase {
  const char* name;
  int exit_code;
  ChildSessionState state;
  bool retried;
  bool start_works;
  std::string notice;  // "<none>" for no notice
  std::vector<SoundCue> cues;
};

// The base fixture already is a Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class WatchEndTest : public EngineResultsTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(WatchEndTest, EndedViewerWindowLeavesWithItsMessage) {
  const EndCase& c = GetParam();
  start_works = c.start_works;
  model.screen = Screen::Watching;
  add_watch(ended_child(c.exit_code, c.state), 0, c.retried);
  pump_background_events(model);
  EXPECT_TRUE(model.watch_sessions.empty());
  EXPECT_EQ(notice_text(), c.notice);
  EXPECT_EQ(cues, c.cues);
  // The last viewer window gone from the Watching list returns to Home in the same tick.
  EXPECT_EQ(model.screen, Screen::Home);
}

// A connection that once stood and then failed is no failure to connect: it gets no retry, and the
// engine's own error line is shown instead of the general message.
ChildSessionState connected_then_failed() {
  ChildSessionState s = ice_failure();
  s.ice_connected = true;
  return s;
}

// Lost before ICE ever connected: trying another connection would meet the same relay.
ChildSessionState relay_lost() {
  // ice_failed is set here too, yet relay_lost takes precedence: there is no retry, and the
  // interface's own sentence replaces this raw line.
  ChildSessionState s = ice_failure("Error: lost the connection to the relay at ws://127.0.0.1:1/ws: no close frame (End of file)");
  s.relay_lost = true;
  return s;
}

ChildSessionState stream_ended() {
  ChildSessionState s;
  s.ended = true;
  return s;
}

// A retry needs exit code 1, a failed ICE, no earlier connection, a relay still there and a retry
// left. The first row meets all of these, but the start itself fails, so it ends with the same
// message as a second failure. The next two rows, the one with exit code 2 and RelayLost each
// break one condition. QuietEnd has exit code 0 and nothing recorded, and so gives neither notice
// nor cue.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatchEndTest,
    ::testing::Values(
        EndCase{"RetryCannotStart", 1, ice_failure(), false, false, kCouldNotConnect, {SoundCue::ErrorAlert}},
        EndCase{"SecondFailureAfterRetry", 1, ice_failure(), true, true, kCouldNotConnect, {SoundCue::ErrorAlert}},
        EndCase{"ConnectedOnceIsNotRetried", 1, connected_then_failed(), false, true, "Error: ICE failed", {SoundCue::ErrorAlert}},
        EndCase{"OtherExitCodeShowsTheLine", 2, ice_failure("Error: relay refused"), false, true, "Error: relay refused",
                {SoundCue::ErrorAlert}},
        EndCase{"StreamEnded", 0, stream_ended(), false, true, "Stream ended", {SoundCue::StreamEnded}},
        EndCase{"RelayLost", 1, relay_lost(), false, true, "Stream ended: the connection to the relay was lost",
                {SoundCue::ErrorAlert}},
        EndCase{"QuietEnd", 0, {}, false, true, "<none>", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineResultsTest, AnErrorInTheSameTickWinsOverStreamEnded) {
  model.screen = Screen::Watching;
  // Both viewers have ended before the tick, so their outcomes compete. One notice and one cue
  // come out of it, and the error supplies both.
  add_watch(ended_child(0, stream_ended()));
  add_watch(ended_child(2, ice_failure("Error: relay refused")));
  pump_background_events(model);
  EXPECT_EQ(notice_text(), "Error: relay refused");
  EXPECT_EQ(cues, std::vector<SoundCue>{SoundCue::ErrorAlert});
}

TEST_F(EngineResultsTest, ConnectedCueOnceWhileTheViewerRuns) {
  ChildSessionState connected;
  connected.ice_connected = true;
  add_watch(running_child(connected));
  pump_background_events(model);
  // The child still reports a connection on the second tick; the cue must not sound again.
  pump_background_events(model);
  EXPECT_EQ(cues, std::vector<SoundCue>{SoundCue::WatchConnected});
  EXPECT_EQ(model.watch_sessions.size(), 1u);
}

TEST_F(EngineResultsTest, PeersSeenBecomeSuggestionsOnlyWhileSignedIn) {
  ChildSessionState met;
  met.peers_seen = {SessionPeer{"7", "ana", std::nullopt}};
  add_watch(running_child(met));
  pump_background_events(model);
  ASSERT_EQ(model.friends_state.people_seen.size(), 1u);
  EXPECT_EQ(model.friends_state.people_seen[0].name, "ana");

  // The viewer is still running and its recorded peers are unchanged, so only the absence of a
  // session can empty the list on the next tick.
  model.session.reset();
  pump_background_events(model);
  EXPECT_TRUE(model.friends_state.people_seen.empty());
}

TEST_F(EngineResultsTest, QualityNoticeShowsOnceWithoutSound) {
  ChildSessionState s;
  s.quality_notice = "Lowering quality to 720p";
  model.host_session.emplace(running_child(s));
  pump_background_events(model);
  EXPECT_EQ(notice_text(), "Lowering quality to 720p");
  EXPECT_EQ(model.notice->kind, NoticeKind::Info);
  // Cleared by hand, so that a second showing of the same text would be noticed.
  model.notice.reset();
  pump_background_events(model);
  EXPECT_FALSE(model.notice);
  EXPECT_TRUE(cues.empty());
}

TEST_F(EngineResultsTest, EndedShareGoesToWatchingWhileViewerWindowsRemain) {
  ChildSessionState s;
  s.error_line = "Error: capture lost";
  // The share ends while the user is on another screen. Settings is left as well, and the
  // remaining viewer decides between Watching and Home.
  model.screen = Screen::Settings;
  model.host_session.emplace(ended_child(1, s));
  model.chosen_source = WindowTarget{11, "Notes", "notes", 800, 600};
  add_watch(running_child());
  pump_background_events(model);
  EXPECT_FALSE(model.host_session);
  EXPECT_FALSE(model.chosen_source) << "an ended share keeps its source";
  EXPECT_EQ(model.screen, Screen::Watching);
  EXPECT_EQ(notice_text(), "Error: capture lost");
}

TEST_F(EngineResultsTest, AShareThatLostTheRelaySaysSoInTheInterfacesLanguage) {
  ChildSessionState s;
  s.error_line = "Error: lost the connection to the relay at ws://127.0.0.1:1/ws: nothing came from it for 45 s";
  // This flag, not the wording of the English line above, selects the translated sentence.
  s.relay_lost = true;
  model.language = Language::BrazilianPortuguese;
  model.screen = Screen::Streaming;
  model.host_session.emplace(ended_child(1, s));
  pump_background_events(model);
  EXPECT_EQ(model.screen, Screen::Home);
  EXPECT_EQ(notice_text(), "Transmissão encerrada: a conexão com o relay caiu");
  EXPECT_EQ(model.notice->kind, NoticeKind::Error);
}

TEST_F(EngineResultsTest, EndedShareWithoutErrorLineSaysWhyItExited) {
  model.screen = Screen::Streaming;
  // The state is empty, so the message has to be made from the exit status, here 3.
  model.host_session.emplace(ended_child(3));
  pump_background_events(model);
  EXPECT_EQ(model.screen, Screen::Home);
  EXPECT_EQ(notice_text(), "Tandor exited with exit code: 3");
}

TEST_F(EngineResultsTest, ViewerCountPlaysOneCuePerTick) {
  model.host_session.emplace(running_child());
  // The recorded state belongs to the session's mutex, because in a real session reader threads
  // fill it while the pump reads. Hold the lock for any change made from a test as well.
  auto set_viewers = [&](std::size_t n) {
    std::lock_guard lock(model.host_session->session->mutex);
    model.host_session->session->state.viewer_labels.assign(n, "viewer");
  };
  // From 0 to 3 viewers within one tick gives one arrival cue, not three. The drop from 3 to 1
  // gives one departure cue, and the last tick sees no change and stays silent.
  set_viewers(3);
  pump_background_events(model);
  set_viewers(1);
  pump_background_events(model);
  pump_background_events(model);
  EXPECT_EQ(cues, (std::vector<SoundCue>{SoundCue::ViewerArrived, SoundCue::ViewerDeparted}));
  EXPECT_EQ(model.last_viewer_count, 1u);
}

TEST_F(EngineResultsTest, NewShareCodeGoesToTheClipboardOnce) {
  ChildSessionState s;
  s.share_code = "XYZ-789";
  model.host_session.emplace(running_child(s));
  pump_background_events(model);
  // The code is still in the child's state on this tick. Were it treated as new again, it would
  // overwrite whatever the user had copied since.
  pump_background_events(model);
  EXPECT_EQ(clipboard, std::vector<std::string>{"XYZ-789"});
  EXPECT_EQ(cues, std::vector<SoundCue>{SoundCue::StreamLive});
  EXPECT_EQ(model.preferences.own_codes, std::vector<std::string>{"XYZ-789"});
  EXPECT_EQ(model.shown_share_code, "XYZ-789");
  EXPECT_TRUE(model.code_copied_at);
  // Saved with the preferences.
  EXPECT_NE(tandor::testing::read_folder(folder.path() / "tandor").find("XYZ-789"), std::string::npos);
}

}  // namespace
}  // namespace tandor::tray

namespace tandor::tray {
namespace {

// Signal 0 delivers nothing and only looks the process up. A zombie is still found, so ESRCH means
// that the child has been reaped as well as ended.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A worker body that runs until asked to stop and counts its end.
template <class T>
std::function<void(WorkerContext<T>)> until_cancelled(std::shared_ptr<std::atomic<int>> ended) {
  return [ended](WorkerContext<T> c) {
    while (!c.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Counted after the loop, so the total covers bodies that ran to their end and not merely
    // those asked to stop.
    ended->fetch_add(1);
  };
}

TEST(ModelRelease, EndsAndReapsEveryChildItHolds) {
  ManualClock clock;
  auto model = std::make_shared<Tandor>(clock);
  auto ended = std::make_shared<std::atomic<int>>(0);
  model->picker.picker_worker = start_worker<PickerEvent>(kPickerWorker, until_cancelled<PickerEvent>(ended));
  model->presence.worker =
      start_worker<presence::PresencePollOutcome>(kPresenceWorker, until_cancelled<presence::PresencePollOutcome>(ended));
  model->friend_avatars.worker = start_worker<FriendAvatarResult>(kFriendAvatarWorker, until_cancelled<FriendAvatarResult>(ended));
  model->host_session.emplace(testing::running_child());
  model->watch_sessions.push_back(WatchSession{testing::running_child(), "ABC-234", "", 0, false, false, 1});
  // The pids are read now because the handles that know them go away with the model.
  const pid_t host = model->host_session->process.pid();
  const pid_t watch = model->watch_sessions[0].child.process.pid();
  // Drops the only reference, so the model is destroyed within this call and the checks below see
  // the result at once.
  model.reset();
  EXPECT_TRUE(process_gone(host));
  EXPECT_TRUE(process_gone(watch));
  // Every worker was asked to stop and joined before the model was gone.
  EXPECT_EQ(ended->load(), 3);
}

}  // namespace
}  // namespace tandor::tray
