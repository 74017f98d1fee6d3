// The sign-in landing's two controls: starting the browser sign-in and continuing without it.

#include "tray/src/supervisor/engine_sessions.hpp"
#include "tray/tests/view/actions/actions_fixture.hpp"

namespace tandor::tray::testing {
namespace {

using RootActionsTest = ActionsFixture;

// Nothing here sets the relay address, so the one after `--server` is what the fixture gave the
// model.
TEST_F(RootActionsTest, SignInStartsTheEngineLoginOnTheRelay) {
  model->screen = Screen::SignIn;
  click("signin");
  ASSERT_TRUE(model->login_session);
  EXPECT_EQ(engine_argv("login"), (std::vector<std::string>{"login", "--server", "ws://127.0.0.1:9/ws"}));
  EXPECT_EQ(clicks, std::vector<std::uint8_t>{2});
}

TEST_F(RootActionsTest, ASignInThatCannotStartShowsTheWholeChainWithTheErrorCue) {
  // The hook itself succeeds and names a program that does not exist in the runtime folder, so the
  // failure comes from starting the child, not from preparing its command.
  model->hooks.engine_command = [this] {
    process::ChildCommand command;
    command.argv = {(runtime.path() / "no-such-tandor").string()};
    return Result<process::ChildCommand>(std::move(command));
  };
  model->screen = Screen::SignIn;
  click("signin");
  EXPECT_FALSE(model->login_session);
  ASSERT_TRUE(model->notice);
  EXPECT_TRUE(model->notice->text.starts_with("could not start `tandor login`: ")) << model->notice->text;
  EXPECT_EQ(model->notice->kind, NoticeKind::Error);
  EXPECT_EQ(cues, std::vector<SoundCue>{SoundCue::ErrorAlert});
  EXPECT_EQ(clicks, std::vector<std::uint8_t>{2});
  EXPECT_EQ(model->screen, Screen::SignIn);
}

TEST_F(RootActionsTest, ContinuingWithoutSigningInEndsTheRunningSignIn) {
  process::ChildCommand command;
  // `exec` replaces the shell with `sleep`, so the pid read below belongs to the process that must
  // end, with no shell in between.
  command.argv = {"/bin/sh", "-c", "exec sleep 60"};
  auto login = start_login_child(std::move(command), model->relay_url);
  ASSERT_TRUE(login) << login.error().full();
  // Read before the move, and kept because the press destroys the session that holds the process.
  const pid_t pid = login->process.pid();
  model->login_session.emplace(std::move(*login));
  model->screen = Screen::SignIn;
  click("skip");
  EXPECT_FALSE(model->login_session);
  // Signal 0 delivers nothing and only asks whether the pid exists. An ended child that nobody
  // waited for still exists, so this holds only after the reap.
  EXPECT_NE(::kill(pid, 0), 0) << "the sign-in child was ended and reaped";
  EXPECT_EQ(model->screen, Screen::Home);
  EXPECT_EQ(clicks, std::vector<std::uint8_t>{0});
}

}  // namespace
}  // namespace tandor::tray::testing
