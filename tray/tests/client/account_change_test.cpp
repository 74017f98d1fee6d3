// What a change of account leaves behind: signing out, completing a sign-in (as the same or
// another account) and starting one all reset what Home and presence showed of the account
// before.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/src/client/model_ops.hpp"
#include "tray/src/client/sign_in_step.hpp"

namespace tandor::tray {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AccountChangeTest : public ::testing::Test {
 protected:
  AccountChangeTest() {
    // Session files are looked up under this folder, so the tests work on a temporary one instead
    // of a real profile.
    env.set("APPDATA", folder.path().c_str());
    fs::create_directories(folder.path() / "tandor");
    // The same account as the one put in the model below. The temporary stream closes at the end
    // of the statement, so the file is complete before a test acts on it.
    std::ofstream(folder.path() / "tandor" / "session.json")
        << R"({"token":"t","id":"42","name":"me","avatar_url":null})";
    model.session = Session{"t", "42", "me", std::nullopt};
    model.screen = Screen::Home;
  }

  // Home and presence as the account signed in so far left them.
  void leave_account_state() {
    // Each value set here differs from the one expect_nothing_left demands, so a field that is not
    // reset shows up. For example the next poll is put 30 s ahead, where a reset brings it back to
    // now.
    model.home_tab = HomeTab::Requests;
    model.friend_code_help_open = true;
    model.friends_state.friends = {Friend{"7", "ana", std::nullopt}};
    model.friend_menu = FriendMenu{.friend_id = "7", .friend_name = "ana"};
    model.friends_state.presence_by_id["7"] = presence::Live{"ABC-234"};
    model.presence.error = presence::PresenceError(std::string("relay unreachable"));
    model.presence.since = "r5";
    model.presence.next_poll = clock.monotonic_now() + 30s;
    model.friends_state.people_seen = {Friend{"8", "bo", std::nullopt}};
    show_notice(model, NoticeKind::Success, "Friend request sent. They can accept it in Requests.");
  }

  // The friends list itself is not checked here; the sign-out test does that separately. Add a
  // check here for state that has to vanish on sign-out and on sign-in alike.
  void expect_nothing_left(const std::string& after) {
    SCOPED_TRACE(after);
    EXPECT_EQ(model.home_tab, HomeTab::Friends);
    EXPECT_FALSE(model.friend_code_help_open);
    EXPECT_FALSE(model.friend_menu);
    EXPECT_TRUE(model.friends_state.presence_by_id.empty());
    EXPECT_FALSE(model.presence.error);
    EXPECT_FALSE(model.presence.since);
    // Due at once. The comparison can be exact because no test of this fixture moves the clock.
    EXPECT_EQ(model.presence.next_poll, clock.monotonic_now());
    EXPECT_TRUE(model.friends_state.people_seen.empty());
    EXPECT_FALSE(model.notice);
  }

  // The order matters: the model is built on the clock, and members are destroyed in reverse, so
  // the model goes first while clock, environment and folder still exist.
  tandor::testing::TempFolder folder;
  tandor::testing::ScopedEnv env;
  ManualClock clock;
  Tandor model{clock};
};

TEST_F(AccountChangeTest, SigningOutLeavesNothingOfTheAccountFromEitherButton) {
  for (const bool to_landing : {true, false}) {
    // The round before signed out, so the account is put back in the model. Its file is not
    // written again, so the second round starts from whatever the first left on disk.
    model.session = Session{"t", "42", "me", std::nullopt};
    model.screen = to_landing ? Screen::Home : Screen::Settings;
    leave_account_state();
    sign_out(model, to_landing);
    EXPECT_FALSE(model.session);
    EXPECT_TRUE(model.friends_state.friends.empty());
    expect_nothing_left(to_landing ? "Home's Sign out" : "Settings' Sign out");
    EXPECT_EQ(model.screen, to_landing ? Screen::SignIn : Screen::Settings);
  }
}

TEST_F(AccountChangeTest, ASignOutThatCannotRemoveTheSessionChangesNothingButItsNotice) {
  leave_account_state();
  // A folder in the session file's place, with something in it, cannot be removed.
  const fs::path session = folder.path() / "tandor" / "session.json";
  fs::remove(session);
  fs::create_directories(session / "held");
  sign_out(model, true);
  // A removal that fails leaves the account signed in, with its tab and open menu untouched. Only
  // the notice is replaced, by one that names the path.
  ASSERT_TRUE(model.session);
  EXPECT_EQ(model.home_tab, HomeTab::Requests);
  EXPECT_TRUE(model.friend_menu);
  ASSERT_TRUE(model.notice);
  EXPECT_EQ(model.notice->text, "Could not sign out: remove session " + session.string());
}

TEST_F(AccountChangeTest, CompletingASignInStartsHomeAfreshForTheSameAccountOrAnother) {
  // The fixture's account is "42", so the first round signs in as the same account and the second
  // as another. Both must reset alike: a matching id keeps nothing.
  for (const char* id : {"42", "43"}) {
    leave_account_state();
    complete_sign_in(model, Session{"t2", id, "me", std::nullopt});
    ASSERT_TRUE(model.session);
    EXPECT_EQ(model.session->id, id);
    expect_nothing_left(std::string("signed in as ") + id);
    EXPECT_EQ(model.screen, Screen::Home);
  }
}

TEST_F(AccountChangeTest, StartingASignInStopsThePresenceOfTheAccountSoFarAndDropsTheNotice) {
  leave_account_state();
  model.hooks.engine_command = [] {
    process::ChildCommand command;
    // With exec the sleep takes over the shell's pid, so the sign-in child is one process that
    // stays alive for the rest of the test.
    command.argv = {"/bin/sh", "-c", "exec sleep 60"};
    return Result<process::ChildCommand>(std::move(command));
  };
  // A friends listing of the account so far is under way.
  model.friends_state.worker = start_worker<FriendsOutcome>(kFriendActionsWorker, [](WorkerContext<FriendsOutcome> context) {
    while (!context.cancelled()) std::this_thread::sleep_for(1ms);
  });
  begin_sign_in(model);
  ASSERT_TRUE(model.login_session);
  // The worker is asked to stop but not joined, so pressing the button does not block on it. The
  // handle stays in the model with its stop instant, for a later reap to finish.
  ASSERT_TRUE(model.friends_state.worker);
  EXPECT_TRUE(model.friends_state.worker->cancelled()) << "the friends worker of the account so far goes on";
  EXPECT_EQ(model.friends_state.worker->stop_requested_at, clock.monotonic_now());
  EXPECT_FALSE(model.notice);
  EXPECT_FALSE(model.presence.since);
  EXPECT_EQ(model.presence.next_poll, clock.monotonic_now());
  // A second press while the browser sign-in runs starts nothing and changes nothing.
  show_notice(model, NoticeKind::Info, "still here");
  // An unchanged pid shows that the second press kept the running child and did not replace it
  // with a new one.
  const pid_t pid = model.login_session->process.pid();
  begin_sign_in(model);
  EXPECT_EQ(model.login_session->process.pid(), pid);
  EXPECT_TRUE(model.notice);
}

}  // namespace
}  // namespace tandor::tray
