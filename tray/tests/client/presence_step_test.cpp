// The presence step of the event pump against workers that have already posted their answer.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/src/client/model_ops.hpp"
#include "tray/src/client/presence_step.hpp"

namespace tandor::tray {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using presence::Entry;
using presence::Snapshot;

// Feeds ready-made poll outcomes to apply_presence and checks what it does to the model, the saved
// files and the sound cues. The helper here starts a real worker that posts one outcome, and waits
// for it to finish, so the step finds the result on its first call. The fixture's answer() puts
// that worker in the model's presence slot and runs the step once. Successive answers matter,
// because a cue depends on the presence stored by the one before. The death test at the end
// instead uses a poll that does not stop, and drives the clock to its deadline.
presence::PresenceWorker finished_worker(presence::PresencePollOutcome outcome) {
  auto worker = start_worker<presence::PresencePollOutcome>(
      kPresenceWorker, [outcome](WorkerContext<presence::PresencePollOutcome> c) { c.results.send(outcome); });
  while (!worker.finished()) std::this_thread::sleep_for(1ms);
  return worker;
}

// Leaves both optional fields empty; the rename test fills in the name and avatar itself.
Entry entry(std::string id, presence::Presence state) { return Entry{std::move(id), std::nullopt, std::nullopt, std::move(state)}; }

class PresenceStepTest : public ::testing::Test {
 protected:
  PresenceStepTest() {
    // Session and preferences are looked up under APPDATA, so this keeps reads, saves and the
    // sign-out's removal inside the temporary folder.
    env.set("APPDATA", folder.path().c_str());
    fs::create_directories(folder.path() / "tandor");
    // Gives a sign-out a file to remove; its content plays no part in these tests, since the
    // session is set on the model directly.
    std::ofstream(folder.path() / "tandor" / "session.json") << "{}";
    model.session = Session{"token", "42", "me", std::nullopt};
    // A relay whose presence address cannot be derived: no real poll starts after a result.
    model.relay_url = "ftp://relay";
    model.friends_state.friends = {Friend{"1", "ana", std::nullopt}, Friend{"2", "bia", std::nullopt}};
    model.hooks.play_cue = [this](SoundCue c) { cues.push_back(c); };
  }

  // Replaces whatever worker the slot held and runs a single step, so assertions after it see the
  // effect of exactly one apply_presence call.
  void answer(presence::PresencePollOutcome outcome) {
    model.presence.worker = finished_worker(std::move(outcome));
    apply_presence(model);
  }

  tandor::testing::TempFolder folder;
  tandor::testing::ScopedEnv env;
  ManualClock clock;
  Tandor model{clock};
  std::vector<SoundCue> cues;
};

TEST_F(PresenceStepTest, FirstAnswerIsSilentAndAFriendGoingLiveLaterPlaysOnce) {
  answer(Snapshot{{entry("1", presence::Offline{}), entry("2", presence::Live{"ABC-234"})}, "r1"});
  // Friend 2 is already live here, but no earlier presence exists to compare with, so being live
  // is not yet news.
  EXPECT_TRUE(cues.empty());
  EXPECT_EQ(model.presence.since, "r1");
  EXPECT_EQ(model.friends_state.presence_by_id.at("2"), presence::Presence(presence::Live{"ABC-234"}));

  // Live to full is no news; offline to full is.
  answer(Snapshot{{entry("1", presence::Full{}), entry("2", presence::Full{})}, "r2"});
  // Exactly one cue: friend 1 went from offline to full, while friend 2 went from live to full and
  // was already joinable news.
  EXPECT_EQ(cues, std::vector<SoundCue>{SoundCue::FriendLive});
}

TEST_F(PresenceStepTest, MutedFriendGoingLiveIsSilentButAnotherStillPlays) {
  model.friends_state.muted_stream_alert_friend_ids = {"1"};
  // Sets the baseline silently, so that the next answer is a real change for the muted friend 1
  // and not just a first sighting.
  answer(Snapshot{{entry("1", presence::Offline{}), entry("2", presence::Watching{})}, "r1"});
  answer(Snapshot{{entry("1", presence::Live{"ABC-234"})}, "r2"});
  EXPECT_TRUE(cues.empty());
  // Puts both friends back to offline by hand, so the next answer is the same change for each and
  // muting is the only difference between them.
  model.friends_state.presence_by_id = {{"1", presence::Offline{}}, {"2", presence::Offline{}}};
  answer(Snapshot{{entry("1", presence::Live{"ABC-234"}), entry("2", presence::Live{"XYZ-789"})}, "r3"});
  // Both went live in one answer; the single cue belongs to friend 2, which shows that a muted
  // friend does not silence the others.
  EXPECT_EQ(cues, std::vector<SoundCue>{SoundCue::FriendLive});
}

TEST_F(PresenceStepTest, AnswerWithoutRevisionWaitsBeforeTheNextPoll) {
  answer(Snapshot{{entry("1", presence::Offline{})}, std::nullopt});
  // The next poll is due 15 s on; the underivable address is only reported then.
  EXPECT_EQ(model.presence.next_poll, clock.monotonic_now() + 15s);
  // The underivable ftp address has not been tried yet, because the next poll is not due.
  EXPECT_FALSE(model.presence.error);
  clock.advance(15s);
  // No worker is in the slot now; reaching the due time makes the step try to start a poll, and
  // deriving its address fails before one can run.
  apply_presence(model);
  ASSERT_TRUE(model.presence.error);
  // PresenceError is a variant, and std::get throws if it holds SessionExpired instead of text.
  EXPECT_EQ(std::get<std::string>(*model.presence.error), "cannot derive a presence URL from ftp://relay");
}

TEST_F(PresenceStepTest, RenamedFriendIsTakenAndSavedOnce) {
  Entry renamed = entry("1", presence::Offline{});
  renamed.name = "Ana Maria";
  renamed.avatar_url = "https://cdn.example/a.png";
  // The entry is matched to the stored friend by id "1", which the fixture placed first; the new
  // name and avatar replace "ana" and the empty avatar.
  answer(Snapshot{{renamed}, std::nullopt});
  EXPECT_EQ(model.friends_state.friends[0].name, "Ana Maria");
  EXPECT_EQ(model.friends_state.friends[0].avatar_url, "https://cdn.example/a.png");
  // Read straight after the answer, so the save has to happen within the same step. The text is
  // searched, not parsed, which leaves the file's layout free to change.
  std::ifstream saved(folder.path() / "tandor" / "preferences.json");
  std::stringstream text;
  text << saved.rdbuf();
  EXPECT_NE(text.str().find("Ana Maria"), std::string::npos);
}

TEST_F(PresenceStepTest, FailureIsShownAndRetriedLater) {
  answer(presence::PresenceError(std::string("presence request failed: connection refused")));
  ASSERT_TRUE(model.presence.error);
  EXPECT_EQ(std::get<std::string>(*model.presence.error), "presence request failed: connection refused");
  // A failed poll waits the same 15 s as an answer without a revision, so an unreachable relay is
  // not asked again on every tick.
  EXPECT_EQ(model.presence.next_poll, clock.monotonic_now() + 15s);
}

TEST_F(PresenceStepTest, ExpiredSessionSignsOutToTheLanding) {
  model.screen = Screen::Home;
  // The SessionExpired alternative leads to a sign-out, unlike a text error, which is stored in
  // presence.error and retried.
  answer(presence::PresenceError(presence::SessionExpired{}));
  EXPECT_FALSE(model.session);
  EXPECT_FALSE(fs::exists(folder.path() / "tandor" / "session.json"));
  EXPECT_EQ(model.screen, Screen::SignIn);
  EXPECT_TRUE(model.friends_state.friends.empty());
  ASSERT_TRUE(model.notice);
  EXPECT_EQ(model.notice->text, "Your session expired. Sign in with Discord to reconnect.");
  EXPECT_EQ(model.notice->kind, NoticeKind::Info);
  // An expired session is told as an Info notice, so the error cue stays silent.
  EXPECT_TRUE(cues.empty());
}

TEST_F(PresenceStepTest, NoFriendsStartsNoPoll) {
  // A relay address of a usable form replaces the ftp one, so the missing worker below is due to
  // the empty friend list and not to an address error.
  model.relay_url = "ws://127.0.0.1:9/ws";
  model.friends_state.friends.clear();
  model.friends_state.presence_by_id = {{"1", presence::Offline{}}};
  apply_presence(model);
  EXPECT_FALSE(model.presence.worker);
  // Presence left over from friends who are gone is dropped, even though no poll ran.
  EXPECT_TRUE(model.friends_state.presence_by_id.empty());
  EXPECT_EQ(model.presence.next_poll, clock.monotonic_now() + 15s);
}

TEST_F(PresenceStepTest, SignOutThatCannotRemoveTheSessionChangesNothing) {
  // A folder where the file should be cannot be removed as a file.
  fs::remove(folder.path() / "tandor" / "session.json");
  // The inner folder matters: std::filesystem::remove deletes an empty folder just as it does a
  // file, but fails on one that has something in it.
  fs::create_directories(folder.path() / "tandor" / "session.json" / "x");
  model.screen = Screen::Home;
  answer(presence::PresenceError(presence::SessionExpired{}));
  // Removing the file decides the outcome: when it fails, the session and the screen stay as they
  // were, so the model does not claim a sign-out that the disk contradicts.
  EXPECT_TRUE(model.session);
  EXPECT_EQ(model.screen, Screen::Home);
  ASSERT_TRUE(model.notice);
  EXPECT_TRUE(model.notice->text.starts_with("Could not sign out: remove session ")) << model.notice->text;
  EXPECT_EQ(cues, std::vector<SoundCue>{SoundCue::ErrorAlert});
}

}  // namespace
}  // namespace tandor::tray

namespace tandor::tray {
namespace {

// A poll that ignores its stop request for longer than the presence limit ends the client with
// the deadline line; the pump finds it on the model's clock.
void run_stuck_presence_poll() {
  // Runs in the death test's child process, where ending the process is the expected result.
  ManualClock clock;
  Tandor model(clock);
  model.session = Session{"t", "42", "me", std::nullopt};
  // The body takes its context unnamed and sleeps for an hour, so the stop request cannot reach it
  // and the thread outlasts the test.
  model.presence.worker = start_worker<presence::PresencePollOutcome>(
      kPresenceWorker, [](WorkerContext<presence::PresencePollOutcome>) { std::this_thread::sleep_for(std::chrono::hours(1)); });
  restart_presence(model);  // asks it to stop and moves it to the retiring slot
  // The limit counts from the stop request just made: 34 s is one second short of 35 s, so this
  // step must return and let the marker line be printed.
  clock.advance(34s);
  apply_presence(model);
  std::fprintf(stderr, "still running at 34s\n");
  // 34 s + 1 s reaches the 35 s limit exactly, and the next step has to end the process.
  clock.advance(1s);
  apply_presence(model);
  std::fprintf(stderr, "not reached\n");
  // Reached only if the deadline was missed; exit code 0 then fails the test, which expects 7.
  std::exit(0);
}

TEST(PresenceDeadlineDeathTest, StoppedPollPastItsLimitEndsTheClient) {
  // The threadsafe style runs the test binary afresh for the child, instead of continuing from a
  // fork of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern ends in $ right after the timeout line, so a further "not reached" line would fail
  // the match as well as the exit code would.
  EXPECT_EXIT(run_stuck_presence_poll(), ::testing::ExitedWithCode(7),
              "still running at 34s\n\\[client\\] presence poll worker did not terminate before its deadline: "
              "timeout after 35s\n$");
}

}  // namespace
}  // namespace tandor::tray
