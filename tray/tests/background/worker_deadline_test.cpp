/*
 * Runs the tray client's fatal exit in death-test processes and checks the exit code and the
 * stderr text. The same ending is reached by three routes: abort_with_client_error called
 * directly, join_worker_with_deadline on a worker that outlasts its limit, and check_stop_deadline
 * on a stop requested too long ago. Deadlines are measured on a ManualClock, so limits of many
 * seconds pass within milliseconds. One test also shares a pid file between the death-test process
 * and its parent, to see that nothing started by a child goes on running.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "common/clock.hpp"
#include "platform/process/child_process.hpp"
#include "tray/src/background/client_error.hpp"
#include "tray/src/background/worker_deadline.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

class FatalExitTest : public ::testing::Test {
 protected:
  // In this style GoogleTest starts the test binary again for each death test instead of only
  // forking, so threads of the parent cannot leave locks held in the child. Statements before an
  // EXPECT_EXIT therefore run in both processes.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FatalExitTest, WritesContextAndWholeChainOnOneLineThenExitsWithSeven) {
  // The latest context comes before the inner text, giving "outer: inner". The pattern is anchored
  // at both ends, so a second line of output would fail it.
  EXPECT_EXIT(abort_with_client_error("could not reap bounded child", Error("inner").context("outer")),
              ::testing::ExitedWithCode(kFatalClientExitCode),
              "^\\[client\\] could not reap bounded child: outer: inner\n$");
}

TEST_F(FatalExitTest, EndsTheProcessEvenWithStandardErrorClosed) {
  // With descriptor 2 closed there is no text to compare; the empty pattern accepts whatever was
  // captured and the exit code alone decides.
  EXPECT_EXIT(
      {
        ::close(2);
        abort_with_client_error("final app shutdown could not clean up client ownership", Error("gone"));
      },
      ::testing::ExitedWithCode(kFatalClientExitCode), "");
}

// Where a child's leftover records its pid, named for the test process so that the death test's
// own process (whose parent the test is) finds the same file.
std::filesystem::path leftover_record(pid_t test_process) {
  return std::filesystem::temp_directory_path() / ("tandor-fatal-exit-" + std::to_string(test_process));
}

// A file that does not exist reads as an empty string. Both the wait for the pid record and the
// check on /proc rely on that.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The shell puts a sleep in the background, writes its pid and waits, so two processes are alive
// when the client aborts. The record is polled until it ends in a newline: the redirection creates
// the file before echo fills it, and an early read could find no number.
[[noreturn]] void abort_with_a_child_running() {
  const auto record = leftover_record(::getppid());
  // The death test reports through a descriptor it inherited; the leftover must not keep it open.
  for (int fd = 3; fd < 1024; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // The child's parent-death signal ends the child itself, not what it started in its group.
  auto child = process::spawn_child(process::ChildCommand{
      .argv = {"/bin/sh", "-c", "sleep 30 </dev/null >/dev/null 2>&1 & echo $! > '" + record.string() + "'; wait"},
      .output = process::ChildStream::null_device,
      .error = process::ChildStream::null_device});
  // Ends by signal, so a failed spawn cannot pass for the expected exit code.
  if (!child) std::abort();
  while (!read_text(record).ends_with('\n')) std::this_thread::sleep_for(5ms);
  abort_with_client_error("picker worker did not terminate before its deadline", Error("timeout after 5s"));
}

// The stat line reads like "123 (sleep) S ...": the name may itself hold parentheses, so the last
// one is searched, here at index 10, and the state stands two further on. A zombie counts as
// ended, because a killed process may wait a while for its new parent to reap it.
bool running(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST_F(FatalExitTest, KillsWhatTheChildrenLeftRunningBeforeItEnds) {
  const auto record = leftover_record(::getpid());
  EXPECT_EXIT(abort_with_a_child_running(), ::testing::ExitedWithCode(kFatalClientExitCode),
              "picker worker did not terminate before its deadline");
  // EXPECT_EXIT returns after the death-test process has ended, so the record is complete by now.
  // It is removed before the assertion, which would otherwise leave it behind on failure.
  const std::string text = read_text(record);
  std::filesystem::remove(record);
  ASSERT_FALSE(text.empty()) << "the child did not start";
  const pid_t left_running = std::stoi(text);
  bool gone = false;
  // At most 500 waits of 10 ms, about 5 s. That is well short of the leftover's 30 s sleep, so a
  // survivor cannot end by itself and be taken for killed.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !running(left_running);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  if (!gone) ::kill(left_running, SIGKILL);
  EXPECT_TRUE(gone) << "a process of a child's group outlived the client";
}

// A worker that never finishes, and a clock pushed past any limit by another thread.
[[noreturn]] void join_stuck_worker(std::chrono::seconds limit, std::string_view label) {
  ManualClock clock;
  auto release = std::make_shared<std::atomic<bool>>(false);
  WorkerThread stuck = start_worker_thread([release] {
    while (!release->load()) std::this_thread::sleep_for(1ms);
  });
  // Moves the clock 1 s for each millisecond or so, while the calling thread is held in the join.
  // The thread keeps a reference to the local clock, which stays valid because this function never
  // returns.
  std::thread ticker([&clock] {
    for (;;) {
      clock.advance(1s);
      std::this_thread::sleep_for(1ms);
    }
  });
  ticker.detach();
  join_worker_with_deadline(std::move(stuck), limit, label, clock);
  ::_exit(0);  // not reached when the join ends the process
}

TEST_F(FatalExitTest, StuckWorkerEndsTheProcessWithOneDeadlineLine) {
  EXPECT_EXIT(join_stuck_worker(5s, "picker"), ::testing::ExitedWithCode(kFatalClientExitCode),
              "^\\[client\\] picker worker did not terminate before its deadline: timeout after 5s\n$");
  // The label of the troubleshooting workers already ends in "worker".
  EXPECT_EXIT(join_stuck_worker(20s, "troubleshoot upload worker"), ::testing::ExitedWithCode(kFatalClientExitCode),
              "^\\[client\\] troubleshoot upload worker worker did not terminate before its deadline: "
              "timeout after 20s\n$");
}

TEST(JoinWorkerWithDeadline, JoinsAFinishedWorkerSilentlyAndReportsAPanic) {
  ManualClock clock;  // never moves: a join that looked at the deadline would still pass
  std::atomic<bool> ran{false};
  WorkerThread done = start_worker_thread([&] { ran = true; });
  while (!done.finished()) std::this_thread::sleep_for(1ms);
  ::testing::internal::CaptureStderr();
  join_worker_with_deadline(std::move(done), 5s, "picker", clock);
  WorkerThread panics = start_worker_thread([] { throw std::runtime_error("boom"); });
  // The worker may still be running here. Since the clock stands still, the limit cannot pass and
  // the join waits for the exception, which becomes the single captured line.
  join_worker_with_deadline(std::move(panics), 35s, "presence poll", clock);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[client] presence poll worker panicked\n");
  EXPECT_TRUE(ran);
}

struct StopDeadlineCase {
  const char* what;
  std::optional<std::chrono::milliseconds> stop_age;  // how long ago the stop was requested
  bool ends_process;
};

class CheckStopDeadline : public ::testing::TestWithParam<StopDeadlineCase> {};

TEST_P(CheckStopDeadline, EndsTheProcessOnlyOnceTheLimitHasPassedSinceTheStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto& c = GetParam();
  ManualClock clock;
  // Moves the clock far enough that a stop 60 s ago still lies after the clock's starting point.
  clock.advance(1h);
  std::optional<Clock::MonotonicTime> stop;
  // A negative age puts the stop in the future: -3000 ms gives an instant 3 s after now, which
  // must not count as expired.
  if (c.stop_age) stop = clock.monotonic_now() - *c.stop_age;
  if (c.ends_process) {
    EXPECT_EXIT(check_stop_deadline(stop, 5s, "picker", clock), ::testing::ExitedWithCode(kFatalClientExitCode),
                "^\\[client\\] picker worker did not terminate before its deadline: timeout after 5s\n$");
  } else {
    // Runs in the test process itself: returning is the whole check, as a wrong decision would end
    // the test binary.
    check_stop_deadline(stop, 5s, "picker", clock);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckStopDeadline,
    ::testing::Values(StopDeadlineCase{"no stop request", std::nullopt, false},
                      StopDeadlineCase{"just before the limit", 4999ms, false},
                      StopDeadlineCase{"exactly the limit", 5000ms, true},
                      StopDeadlineCase{"well past", 60000ms, true},
                      StopDeadlineCase{"clock read earlier than the stop", -3000ms, false}));

}  // namespace
}  // namespace tandor::tray
