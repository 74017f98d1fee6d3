#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "common/clock.hpp"
#include "tray/src/background/client_error.hpp"
#include "tray/src/background/worker_deadline.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

class FatalExitTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FatalExitTest, WritesContextAndWholeChainOnOneLineThenExitsWithSeven) {
  EXPECT_EXIT(abort_with_client_error("could not reap bounded child", Error("inner").context("outer")),
              ::testing::ExitedWithCode(kFatalClientExitCode),
              "^\\[client\\] could not reap bounded child: outer: inner\n$");
}

TEST_F(FatalExitTest, EndsTheProcessEvenWithStandardErrorClosed) {
  EXPECT_EXIT(
      {
        ::close(2);
        abort_with_client_error("final app shutdown could not clean up client ownership", Error("gone"));
      },
      ::testing::ExitedWithCode(kFatalClientExitCode), "");
}

// A worker that never finishes, and a clock pushed past any limit by another thread.
[[noreturn]] void join_stuck_worker(std::chrono::seconds limit, std::string_view label) {
  ManualClock clock;
  auto release = std::make_shared<std::atomic<bool>>(false);
  WorkerThread stuck = start_worker_thread([release] {
    while (!release->load()) std::this_thread::sleep_for(1ms);
  });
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
  clock.advance(1h);
  std::optional<Clock::MonotonicTime> stop;
  if (c.stop_age) stop = clock.monotonic_now() - *c.stop_age;
  if (c.ends_process) {
    EXPECT_EXIT(check_stop_deadline(stop, 5s, "picker", clock), ::testing::ExitedWithCode(kFatalClientExitCode),
                "^\\[client\\] picker worker did not terminate before its deadline: timeout after 5s\n$");
  } else {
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
