/*
 * Runs `run_bounded_child` on small shell scripts and checks every outcome it is asked for here:
 * both streams with the exit code, or an error for too much output, cancellation, timeout or a
 * failed start. Most tests write a script through `FakeEngine`, build its command with
 * `command_for`, and pass a cancel flag with a `BoundedRun` of label, time limit and output cap.
 * The label returns in the error texts, so changing one means changing the expected strings. The
 * script lives in the folder `FakeEngine` owns, so the engine object has to stay alive until the
 * run ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fmt/format.h>
#include <fstream>
#include <thread>

#include "tray/src/supervisor/bounded_runner.hpp"
#include "tray/src/supervisor/engine_command.hpp"
#include "tray/tests/supervisor/fake_engine.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;
using testing::FakeEngine;

// The cap of 16 bytes holds for each stream by itself: 16 characters on stdout plus 4 on stderr
// pass, while 17 on either one fail.
constexpr BoundedRun kSmallRun{"window enumeration", std::chrono::seconds(10), 16};

process::ChildCommand command_for(const FakeEngine& engine, std::vector<std::string> arguments = {}) {
  auto command = engine_command_for(engine.client(), RuntimeSearch{});
  EXPECT_TRUE(command);
  for (auto& argument : arguments) command->argv.push_back(std::move(argument));
  return *command;
}

// When `error` is set, the test returns before it looks at `out`, `err` and `exit_code`, so their
// values in such a case mean nothing.
struct OutputCase {
  const char* script;
  std::optional<std::string> out;
  std::string err;
  std::uint32_t exit_code;
  std::optional<std::string> error;
};

class BoundedRunnerOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(BoundedRunnerOutput, ReturnsBothStreamsOrRefusesTooMuch) {
  const auto& c = GetParam();
  FakeEngine engine(c.script);
  std::atomic<bool> cancel{false};
  auto result = run_bounded_child(command_for(engine), cancel, kSmallRun);
  if (c.error) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), *c.error);
    return;
  }
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_EQ(result->out, *c.out);
  EXPECT_EQ(result->err, c.err);
  EXPECT_EQ(result->exit_code, c.exit_code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedRunnerOutput,
    ::testing::Values(
        OutputCase{"exit 0", "", "", 0, std::nullopt},
        OutputCase{"printf 0123456789abcdef; printf warn >&2", "0123456789abcdef", "warn", 0, std::nullopt},
        OutputCase{"printf 0123456789abcdefX", std::nullopt, "", 0, "window enumeration output too large"},
        OutputCase{"printf 0123456789abcdefX >&2", std::nullopt, "", 0, "window enumeration output too large"},
        OutputCase{"echo nope; exit 2", "nope\n", "", 2, std::nullopt},
        // A child writing far past the cap gets its pipe closed and still ends.
        OutputCase{"yes", std::nullopt, "", 0, "window enumeration output too large"}));

// Signal 0 delivers nothing and only asks whether the group exists. The ESRCH test matters because
// a failure such as EPERM would mean that the group is still there.
bool group_gone(pid_t group) { return ::killpg(group, 0) != 0 && errno == ESRCH; }

TEST(BoundedRunner, CancelEndsTheRunAndLeavesNoProcess) {
  tandor::testing::TempFolder pids;
  // `exec` lets `sleep` take over the shell's process, so the pid written to the file is that of
  // the process being cancelled.
  FakeEngine engine(fmt::format("echo $$ > {}/pid; exec sleep 30", pids.path().string()));
  std::atomic<bool> cancel{false};
  // Cancelling waits for the pid file, which proves the child is already running; an earlier
  // cancel could end the run before there was a process to clean up.
  std::thread canceller([&] {
    while (!std::filesystem::exists(pids.path() / "pid")) std::this_thread::sleep_for(1ms);
    cancel = true;
  });
  const auto started = std::chrono::steady_clock::now();
  auto result = run_bounded_child(command_for(engine), cancel, kWindowEnumerationRun);
  const auto took = std::chrono::steady_clock::now() - started;
  // Joined before the first ASSERT, because a failed ASSERT returns from the test and destroying a
  // joinable thread terminates the program.
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), "window enumeration cancelled");
  pid_t pid = 0;
  std::ifstream(pids.path() / "pid") >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(group_gone(pid)) << "the fake engine's group is still there";
  RecordProperty("cancel_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST(BoundedRunner, TimesOutAChildThatRunsOn) {
  FakeEngine engine("exec sleep 30");
  std::atomic<bool> cancel{false};
  auto result = run_bounded_child(command_for(engine), cancel, BoundedRun{"troubleshoot command", 1s, 64});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), "troubleshoot command timed out");
}

TEST(BoundedRunner, MissingEngineCannotBeRun) {
  tandor::testing::TempFolder empty;
  auto command = engine_command_for(empty.path() / "tandor-tray", RuntimeSearch{});
  ASSERT_TRUE(command);
  std::atomic<bool> cancel{false};
  auto result = run_bounded_child(*command, cancel, kWindowEnumerationRun);
  ASSERT_FALSE(result);
  // `message()` gives only the step that failed, while `full()` appends the system's reason.
  EXPECT_EQ(result.error().message(), "could not run window enumeration");
  EXPECT_EQ(result.error().full(), "could not run window enumeration: No such file or directory");
}

TEST(BoundedRunner, PassesArgumentsUnchanged) {
  // The angle brackets show where each argument starts and ends, so a split `two words` or a
  // dropped empty argument would be visible. The 27 characters printed need a larger cap than
  // `kSmallRun` has.
  FakeEngine engine("for a in \"$@\"; do printf '<%s>' \"$a\"; done");
  std::atomic<bool> cancel{false};
  auto result = run_bounded_child(command_for(engine, {"list", "--json", "two words", ""}), cancel,
                                  BoundedRun{"window enumeration", 10s, 1024});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->out, "<list><--json><two words><>");
}

}  // namespace
}  // namespace tandor::tray
