// The end of a sign-in: the session file the login child leaves, or its end without one.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/src/client/sign_in_step.hpp"
#include "tray/src/supervisor/session_output.hpp"
#include "tray/tests/client/engine_child_fixture.hpp"

namespace tandor::tray {
namespace {

namespace fs = std::filesystem;

// Puts a login child in model.login_session, writes or leaves out the session file in a temporary
// folder, and reads from the model what one call of the step under test made of them. The children
// are real processes. Those built here from a script have already ended when they are handed over,
// so their exit code is ready and that one call needs no polling.
LoginChild login_child(const std::string& script, std::string line = {}) {
  EngineChild child = testing::fake_engine_child(script);
  testing::wait_until_ended(child);
  auto text = std::make_shared<LoginText>();
  text->line = std::move(line);
  return LoginChild{std::move(text), {}, std::move(child.process)};
}

class SignInStepTest : public ::testing::Test {
 protected:
  SignInStepTest() {
    // APPDATA sends the session lookup to the temporary folder, away from the session of whoever
    // runs the tests. The locale keeps the notices in English, as the cases compare them word for
    // word.
    env.set("APPDATA", folder.path().c_str());
    env.set("LC_ALL", "en_US.UTF-8");
    fs::create_directories(folder.path() / "tandor");
    model.hooks.play_cue = [this](SoundCue c) { cues.push_back(c); };
    model.hooks.bring_to_front = [this] { ++fronts; };
    model.relay_url = "ftp://relay";
  }
  void write_session(const std::string& id) {
    std::ofstream(folder.path() / "tandor" / "session.json")
        << R"({"token":"t","id":")" << id << R"(","name":"me","avatar_url":null})";
  }

  tandor::testing::TempFolder folder;
  tandor::testing::ScopedEnv env;
  // Declared before model, which is built from it and is destroyed first.
  ManualClock clock;
  Tandor model{clock};
  std::vector<SoundCue> cues;
  int fronts = 0;
};

TEST_F(SignInStepTest, SessionFileWrittenWhileTheChildRunsCompletesTheSignIn) {
  EngineChild running = testing::running_child();
  const pid_t pid = running.process.pid();
  model.login_session.emplace(LoginChild{std::make_shared<LoginText>(), {}, std::move(running.process)});
  model.preferences.friends = {Friend{"7", "ana", std::nullopt}};
  apply_sign_in_result(model);
  EXPECT_FALSE(model.session);  // no file yet, the child still runs
  EXPECT_TRUE(model.login_session);

  write_session("42");
  apply_sign_in_result(model);
  ASSERT_TRUE(model.session);
  EXPECT_EQ(model.session->id, "42");
  EXPECT_EQ(model.screen, Screen::Home);
  EXPECT_FALSE(model.login_session);
  // Signal 0 only probes. ESRCH means the child was reaped as well as ended, since a zombie still
  // holds its process id and the call would succeed.
  EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
  EXPECT_EQ(fronts, 1);
  // People kept from before accounts become this account's suggestions.
  ASSERT_EQ(model.friends_state.people_seen.size(), 1u);
  EXPECT_TRUE(model.preferences.friends.empty());
}

TEST_F(SignInStepTest, ChildEndingWithoutASessionSaysWhy) {
  struct Case {
    const char* script;
    const char* line;
    const char* notice;
  };
  // The child's own line wins over its exit code: exit 1 with a line shows that line, exit 2 with
  // an empty one falls back to the code. Exit 0 without a session file counts as cancelled or
  // timed out.
  const std::vector<Case> cases{
      {"exit 1", "Error: sign-in refused", "Error: sign-in refused"},
      {"exit 2", "", "Login process exited with exit code: 2"},
      {"exit 0", "", "Login was cancelled or timed out"},
  };
  for (const Case& c : cases) {
    cues.clear();
    model.login_session.emplace(login_child(c.script, c.line));
    apply_sign_in_result(model);
    EXPECT_FALSE(model.login_session) << c.script;
    ASSERT_TRUE(model.notice) << c.script;
    // The notice is not cleared between cases. Their texts differ, so one left from the case
    // before fails here.
    EXPECT_EQ(model.notice->text, c.notice);
    EXPECT_EQ(model.notice->kind, NoticeKind::Error);
    EXPECT_EQ(cues, std::vector<SoundCue>{SoundCue::ErrorAlert});
  }
}

TEST_F(SignInStepTest, ALoginChildWhoseLeftoverHoldsItsErrorPipeStillSaysWhy) {
  // The leftover keeps the error pipe open, and the reader has no stop (as when its stop could not
  // be made): only the kill of the child's group before the join ends it.
  auto started = process::spawn_child(process::ChildCommand{
      .argv = {"/bin/sh", "-c", "echo 'Error: sign-in refused' >&2; sleep 600 & exit 1"},
      .output = process::ChildStream::null_device});
  ASSERT_TRUE(started) << started.error().message();
  LoginChild login{std::make_shared<LoginText>(), {}, std::move(*started)};
  login.readers.add(start_worker_thread([text = login.text, pipe = std::make_shared<UniqueFd>(std::move(login.process.error))] {
    read_login_stderr(text, std::move(*pipe), -1);
  }));
  // WNOWAIT waits for the shell to exit but leaves it unreaped, so the step can still collect exit
  // code 1 and the process id cannot be reused before the group is killed.
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(login.process.pid()), &info, WEXITED | WNOWAIT);
  model.login_session.emplace(std::move(login));
  apply_sign_in_result(model);
  EXPECT_FALSE(model.login_session);
  ASSERT_TRUE(model.notice);
  EXPECT_EQ(model.notice->text, "Error: sign-in refused");
}

TEST_F(SignInStepTest, AnotherAccountEndsTheShareAndTheSameAccountKeepsIt) {
  model.session = Session{"t", "42", "me", std::nullopt};
  model.host_session.emplace(testing::running_child());
  write_session("42");
  // The account id decides: 42 loaded afresh from the file keeps the share, 43 below ends it.
  complete_sign_in(model, *load_client_session().value());
  EXPECT_TRUE(model.host_session);

  complete_sign_in(model, Session{"t2", "43", "other", std::nullopt});
  EXPECT_FALSE(model.host_session);
  EXPECT_EQ(model.session->id, "43");
}

}  // namespace
}  // namespace tandor::tray
