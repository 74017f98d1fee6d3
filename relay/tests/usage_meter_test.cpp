/*
 * Checks how usage events become per-minute totals and how those reach stdout. A Meter weighs its
 * live counts by the time that passes on its clock and hands each closed window to a sink; a
 * logger coroutine wakes it at the minute boundaries, and UsageLineWriter prints the windows from
 * a thread of its own. Most tests move a ManualClock first and then call the meter, since the
 * meter takes its time from that clock. The writer's tests run in child processes, because they
 * need a stdout of their own.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "relay/src/usage/line_writer.hpp"
#include "relay/src/usage/meter.hpp"
#include "relay/src/usage/minute_logger.hpp"
#include "relay/src/usage/usage_line.hpp"
#include "relay/src/usage/usage_switch.hpp"

namespace tandor::relay::usage {
namespace {

using namespace std::chrono_literals;

// A minute boundary; test times are offsets from it.
constexpr std::uint64_t kBase = 1'700'000'040'000;
// Offsets such as 60'000 are minute boundaries only while kBase is a whole number of minutes;
// without this, the expected windows would be cut elsewhere.
static_assert(kBase % kMinuteMs == 0);

Clock::WallTime wall_at(std::uint64_t offset_ms) {
  return Clock::WallTime{} + std::chrono::milliseconds(kBase + offset_ms);
}

// Keeps a copy of each window in the order of printing, so tests can compare whole windows
// afterwards.
class RecordingSink final : public UsageSink {
 public:
  void print_usage_snapshot(const UsageWindow& window) override { windows.push_back(window); }
  std::vector<UsageWindow> windows;
};

// A window from offsets, with everything else zero unless filled in afterwards.
UsageWindow window_between(std::uint64_t start, std::uint64_t end) {
  UsageWindow window;
  window.start_ms = kBase + start;
  window.end_ms = kBase + end;
  return window;
}

// The clock and the sink are declared before the meter that uses them, so they are destroyed after
// it. The sink outlasts a restart by start_at(), so tests that start several meters clear its
// windows themselves.
class MeterTest : public ::testing::Test {
 protected:
  // The clock has to be set before the meter is made, because the meter's first window opens at
  // the time of its construction.
  void start_at(std::uint64_t offset) {
    clock_.set_wall(wall_at(offset));
    meter_ = std::make_shared<Meter>(clock_, sink_);
  }
  void record_at(std::uint64_t offset, const UsageEvent& event) {
    clock_.set_wall(wall_at(offset));
    meter_->record(event);
  }
  void advance_at(std::uint64_t offset) {
    clock_.set_wall(wall_at(offset));
    meter_->advance();
  }
  const std::vector<UsageWindow>& printed() const { return sink_->windows; }

  ManualClock clock_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<Meter> meter_;
};

TEST(UsageLine, PrefixThenTheNineMembersInOrderWithoutBlanks) {
  // Every member has a different value, so two swapped members would show. The last one is the
  // largest 64-bit unsigned number, which a signed conversion would print as negative.
  const UsageWindow window{
      .start_ms = 1,
      .end_ms = 2,
      .room_ms = 3,
      .viewer_ms = 4,
      .watched_room_ms = 5,
      .streams_started = 6,
      .viewer_joins = 7,
      .peak_rooms = 8,
      .peak_viewers = 18'446'744'073'709'551'615u,
  };
  EXPECT_EQ(usage_line(window),
            "[tandor_usage_v1] {\"start_ms\":1,\"end_ms\":2,\"room_ms\":3,\"viewer_ms\":4,\"watched_room_ms\":5,"
            "\"streams_started\":6,\"viewer_joins\":7,\"peak_rooms\":8,\"peak_viewers\":18446744073709551615}");
}

// A time exactly on a boundary yields the following one, so a window that opens there still gets a
// full minute instead of a length of zero.
TEST(MinuteBoundary, NextBoundaryIsStrictlyAfter) {
  EXPECT_EQ(next_minute_boundary(0), 60'000u);
  EXPECT_EQ(next_minute_boundary(kBase), kBase + 60'000);
  EXPECT_EQ(next_minute_boundary(kBase + 1), kBase + 60'000);
  EXPECT_EQ(next_minute_boundary(kBase + 59'999), kBase + 60'000);
}

// The meter starts halfway through a minute, so its first window is 30 seconds long. The call at
// 59'999 is one millisecond short of the boundary and the one at 90'000 is in mid-minute, so
// neither prints anything.
TEST_F(MeterTest, IdleRelayPrintsItsPartialFirstMinuteThenWholeMinutes) {
  start_at(30'000);
  advance_at(59'999);
  EXPECT_TRUE(printed().empty());
  advance_at(60'000);
  advance_at(90'000);
  advance_at(120'000);
  EXPECT_EQ(printed(), (std::vector{window_between(30'000, 60'000), window_between(60'000, 120'000)}));
}

TEST_F(MeterTest, SumsWeighEachCountByTheTimeItHeld) {
  start_at(0);
  record_at(5'000, StreamStarted{});
  record_at(8'000, StreamStarted{});
  record_at(20'000, ViewerJoined{.first_in_room = true});
  record_at(30'000, ViewerJoined{.first_in_room = false});
  record_at(33'000, ViewerJoined{.first_in_room = true});
  record_at(40'000, ViewerLeft{.last_in_room = false});
  record_at(50'000, RoomClosed{.viewers = 1});
  advance_at(60'000);

  UsageWindow expected = window_between(0, 60'000);
  // One room from second 5 to 8, two until second 50 and one until the end: 3'000 + 84'000 +
  // 10'000 = 97'000.
  expected.room_ms = 1 * 3'000 + 2 * 42'000 + 1 * 10'000;
  // The count changes at seconds 20, 30, 33, 40 and 50, the last time because the closing room
  // takes its one viewer along: 10'000 + 6'000 + 21'000 + 20'000 + 10'000 = 67'000.
  expected.viewer_ms = 1 * 10'000 + 2 * 3'000 + 3 * 7'000 + 2 * 10'000 + 1 * 10'000;
  // Only the first viewer of a room makes it watched, so the join at second 30 changes nothing
  // here: 13'000 + 34'000 + 10'000 = 57'000.
  expected.watched_room_ms = 1 * 13'000 + 2 * 17'000 + 1 * 10'000;
  expected.streams_started = 2;
  expected.viewer_joins = 3;
  expected.peak_rooms = 2;
  expected.peak_viewers = 3;
  EXPECT_EQ(printed(), std::vector{expected});
}

// Events go in during the first minute; the whole second minute then shows the live counts.
TEST_F(MeterTest, EventsMoveTheLiveCounts) {
  struct Case {
    const char* name;
    std::vector<UsageEvent> events;
    std::uint64_t rooms, viewers, watched;
  };
  // RoomClosed carries the number of viewers it takes along. In the fourth case four viewers in
  // two rooms become one viewer in one watched room. A room closed with no viewers was not
  // watched, so the watched count must stay. The last case holds the counts at zero, where an
  // unsigned subtraction would wrap to a huge number.
  const std::vector<Case> cases = {
      {"one room, two viewers",
       {StreamStarted{}, ViewerJoined{.first_in_room = true}, ViewerJoined{.first_in_room = false}},
       1, 2, 1},
      {"a viewer leaving who is not the last keeps the room watched",
       {StreamStarted{}, ViewerJoined{.first_in_room = true}, ViewerJoined{}, ViewerLeft{.last_in_room = false}},
       1, 1, 1},
      {"the last viewer leaving unwatches the room",
       {StreamStarted{}, ViewerJoined{.first_in_room = true}, ViewerLeft{.last_in_room = true}},
       1, 0, 0},
      {"a room closed with three viewers takes them all",
       {StreamStarted{}, StreamStarted{}, ViewerJoined{.first_in_room = true}, ViewerJoined{}, ViewerJoined{},
        ViewerJoined{.first_in_room = true}, RoomClosed{.viewers = 3}},
       1, 1, 1},
      {"a room closed empty leaves the watched rooms alone",
       {StreamStarted{}, StreamStarted{}, ViewerJoined{.first_in_room = true}, RoomClosed{.viewers = 0}},
       1, 1, 1},
      {"counts stop at zero",
       {ViewerLeft{.last_in_room = true}, RoomClosed{.viewers = 2}},
       0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sink is shared by all cases, so windows of the previous one must go before the next
    // meter starts.
    sink_->windows.clear();
    start_at(0);
    for (const UsageEvent& event : c.events) record_at(1'000, event);
    advance_at(60'000);
    advance_at(120'000);

    // The second minute sees no events, so its starts and joins are zero, and its peaks equal the
    // counts carried over from the first.
    UsageWindow expected = window_between(60'000, 120'000);
    expected.room_ms = c.rooms * 60'000;
    expected.viewer_ms = c.viewers * 60'000;
    expected.watched_room_ms = c.watched * 60'000;
    expected.peak_rooms = c.rooms;
    expected.peak_viewers = c.viewers;
    ASSERT_EQ(printed().size(), 2u);
    EXPECT_EQ(printed()[1], expected);
  }
}

TEST_F(MeterTest, ViewerWhoComesAndGoesWithinAMinuteLeavesTheJoinAndThePeak) {
  start_at(0);
  record_at(1'000, StreamStarted{});
  record_at(1'000, ViewerJoined{.first_in_room = true});
  advance_at(60'000);
  record_at(70'000, ViewerJoined{.first_in_room = false});
  record_at(80'000, ViewerLeft{.last_in_room = false});
  advance_at(120'000);
  advance_at(180'000);

  ASSERT_EQ(printed().size(), 3u);
  EXPECT_EQ(printed()[1].viewer_joins, 1u);
  EXPECT_EQ(printed()[1].peak_viewers, 2u);
  // The first viewer stays for the whole minute and the second for 10 seconds: 60'000 + 10'000.
  EXPECT_EQ(printed()[1].viewer_ms, 70'000u);
  EXPECT_EQ(printed()[2].viewer_joins, 0u);
  // A new window's peak starts from the live count, here one viewer, and not from the peak before
  // it.
  EXPECT_EQ(printed()[2].peak_viewers, 1u);
  EXPECT_EQ(printed()[2].viewer_ms, 60'000u);
}

// Time up to the boundary is settled before the event is applied. The join at 60'000 therefore
// belongs to the second window entirely, and the first shows no viewer at all.
TEST_F(MeterTest, EventOnTheBoundaryClosesTheWindowFirst) {
  start_at(0);
  record_at(1'000, StreamStarted{});
  record_at(60'000, ViewerJoined{.first_in_room = true});

  UsageWindow closed = window_between(0, 60'000);
  closed.room_ms = 59'000;
  closed.streams_started = 1;
  closed.peak_rooms = 1;
  ASSERT_EQ(printed(), std::vector{closed});

  advance_at(120'000);
  ASSERT_EQ(printed().size(), 2u);
  EXPECT_EQ(printed()[1].viewer_joins, 1u);
  EXPECT_EQ(printed()[1].peak_viewers, 1u);
  EXPECT_EQ(printed()[1].viewer_ms, 60'000u);
}

TEST_F(MeterTest, ClockGoingBackAccumulatesNothingUntilItCatchesUp) {
  start_at(0);
  record_at(0, StreamStarted{});
  advance_at(30'000);
  record_at(20'000, ViewerJoined{.first_in_room = true});  // applied, but adds no time
  advance_at(25'000);
  advance_at(60'000);

  // The meter has already counted up to 30'000 when the clock drops back. The viewer who joins at
  // 20'000 is counted at once but earns time only from 30'000 on, hence 30'000 ms, while the room
  // keeps its full minute.
  UsageWindow first = window_between(0, 60'000);
  first.room_ms = 60'000;
  first.viewer_ms = 30'000;
  first.watched_room_ms = 30'000;
  first.streams_started = 1;
  first.viewer_joins = 1;
  first.peak_rooms = 1;
  first.peak_viewers = 1;
  ASSERT_EQ(printed(), std::vector{first});

  // Back across the boundary: the closed minute is not printed again.
  advance_at(50'000);
  // The second window is already open at 60'000, so this call adds no time and closes nothing.
  // Only 120'000 ends the window, with exactly one minute in it.
  advance_at(60'000);
  advance_at(120'000);
  ASSERT_EQ(printed().size(), 2u);
  EXPECT_EQ(printed()[1].start_ms, kBase + 60'000);
  EXPECT_EQ(printed()[1].room_ms, 60'000u);
}

TEST_F(MeterTest, GapJustUnderTwoMinutesClosesBothWindowsOldestFirst) {
  start_at(0);
  record_at(1'000, StreamStarted{});
  // The gap is one millisecond below two minutes and ends at 120'999. Two boundaries lie within
  // it, so two windows are printed, and the 999 ms left over belong to a third that stays open.
  advance_at(1'000 + 119'999);

  UsageWindow first = window_between(0, 60'000);
  first.room_ms = 59'000;
  first.streams_started = 1;
  first.peak_rooms = 1;
  UsageWindow second = window_between(60'000, 120'000);
  second.room_ms = 60'000;
  second.peak_rooms = 1;
  EXPECT_EQ(printed(), (std::vector{first, second}));
}

TEST_F(MeterTest, GapOfTwoMinutesOrMoreDiscardsTheOpenWindowSilently) {
  // The first value is the limit itself, which already counts as too long. The gap is measured
  // from the last event at 30'000, so the meter resumes at 150'000 or 330'000.
  for (const std::uint64_t gap : {120'000u, 300'000u}) {
    SCOPED_TRACE(gap);
    sink_->windows.clear();
    start_at(0);
    record_at(1'000, StreamStarted{});
    record_at(30'000, ViewerJoined{.first_in_room = true});
    const std::uint64_t resume = 30'000 + gap;
    advance_at(resume);
    EXPECT_TRUE(printed().empty());

    // next_minute_boundary() works on absolute milliseconds, so kBase is added before the call and
    // taken off after it. The fresh window runs from 150'000 to 180'000, or from 330'000 to
    // 360'000.
    const std::uint64_t boundary = next_minute_boundary(kBase + resume) - kBase;
    advance_at(boundary);
    // The live counts survive the gap, so the room and its viewer go on earning time. The start
    // and the join were counted in the discarded window and appear nowhere.
    UsageWindow fresh = window_between(resume, boundary);
    fresh.room_ms = boundary - resume;
    fresh.viewer_ms = boundary - resume;
    fresh.watched_room_ms = boundary - resume;
    fresh.peak_rooms = 1;
    fresh.peak_viewers = 1;
    EXPECT_EQ(printed(), std::vector{fresh});
  }
}

// The delay is at least one millisecond, and on a boundary it is a whole minute, so a loop that
// sleeps by it does not spin.
TEST(NextLogDelay, CountsToTheNextBoundary) {
  EXPECT_EQ(next_log_delay(0), 60'000ms);
  EXPECT_EQ(next_log_delay(kBase), 60'000ms);
  EXPECT_EQ(next_log_delay(kBase + 1), 59'999ms);
  EXPECT_EQ(next_log_delay(kBase + 59'999), 1ms);
}

// Stands in for the timer: steps the clock by each delay (less `early` on the first wake) and
// ends the loop after `wakes` wake-ups.
struct SleepScript {
  // Must be the clock the meter reads, since in the logger test time passes only through these
  // sleeps.
  ManualClock& clock;
  std::chrono::milliseconds early{};
  int wakes = 0;
  // Also holds the delay of the call that ends the loop, so it is one longer than the number of
  // wakes.
  std::vector<std::chrono::milliseconds> delays{};
};

boost::asio::awaitable<void> scripted_sleep(SleepScript& script, std::chrono::milliseconds delay) {
  script.delays.push_back(delay);
  // The logger loop does not end by itself; this exception leaves it and reaches the completion
  // handler of co_spawn. The delay is recorded first, so the test can check the last request too.
  if (static_cast<int>(script.delays.size()) > script.wakes) throw std::runtime_error("script over");
  script.clock.advance(script.delays.size() == 1 ? delay - script.early : delay);
  co_return;
}

// Starting at 30'000, the first sleep of 30'000 ms ends 5 ms early at 59'995, where nothing may be
// printed yet. The loop then asks for the missing 5 ms, closes the window at 60'000 and the next
// at 120'000. The fourth request, again a minute, is the one that ends the script.
TEST_F(MeterTest, LoggerClosesEachMinuteRightAfterItsBoundaryEvenWhenWokenEarly) {
  start_at(30'000);
  SleepScript script{.clock = clock_, .early = 5ms, .wakes = 3};
  UsageSleep sleep = [&script](std::chrono::milliseconds delay) { return scripted_sleep(script, delay); };

  boost::asio::io_context context;
  std::exception_ptr ended;
  boost::asio::co_spawn(context, log_usage_minutes(meter_, std::move(sleep)),
                        [&ended](std::exception_ptr error) { ended = error; });
  // Returns once the coroutine has ended, as nothing else keeps the context busy. Until then the
  // script must stay alive, because the sleep function refers to it.
  context.run();

  ASSERT_TRUE(ended);
  EXPECT_EQ(script.delays, (std::vector{30'000ms, 5ms, 60'000ms, 60'000ms}));
  EXPECT_EQ(printed(), (std::vector{window_between(30'000, 60'000), window_between(60'000, 120'000)}));
}

// The text is compared as it stands, without trimming or reading it as a number, so "01" and "1"
// with a line break are off, just like an unset variable.
TEST(UsageSwitch, OnlyTheExactTextOneTurnsLoggingOn) {
  EXPECT_TRUE(usage_logs_enabled("1"));
  for (const std::optional<std::string_view> value :
       {std::optional<std::string_view>{}, {""}, {"0"}, {"true"}, {" 1"}, {"1 "}, {"01"}, {"11"}, {"1\n"}}) {
    EXPECT_FALSE(usage_logs_enabled(value)) << "value: [" << value.value_or("(unset)") << "]";
  }
}

// Being switched off is no error: the result then holds a null meter, and callers must check the
// pointer as well as the result. The variable belongs to the whole process, so it is removed again
// at the end.
TEST(UsageSwitch, StartUpMakesAMeterOnlyWhenSwitchedOn) {
  boost::asio::io_context context;  // never run: the logger must not print during the test
  struct Case {
    const char* value;  // nullptr: unset
    bool meter;
  };
  for (const Case c : {Case{nullptr, false}, Case{"true", false}, Case{" 1", false}, Case{"1", true}}) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value) {
      ::setenv("TANDOR_USAGE_LOGS", c.value, 1);
    } else {
      ::unsetenv("TANDOR_USAGE_LOGS");
    }
    auto meter = start_usage_meter(context.get_executor(), system_clock());
    ASSERT_TRUE(meter.has_value()) << meter.error().full();
    EXPECT_EQ(*meter != nullptr, c.meter);
  }
  ::unsetenv("TANDOR_USAGE_LOGS");
}

// Runs `body` in a child process whose stdout is a pipe. With `drain` the parent reads the pipe;
// without, nobody does, so it fills and stays full. Gives up on the child after `limit`.
struct ChildRun {
  // True only if the child ended by itself within the limit; a child that had to be killed leaves
  // it false.
  bool finished = false;
  // Stays -1 unless the child finished with a normal exit, so a child ended by a signal cannot
  // pass for success.
  int exit_code = -1;
  std::string out;
};

ChildRun run_in_child(const std::function<int()>& body, bool drain, std::chrono::seconds limit) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    // This code is left standing when the body throws, which keeps an exception apart from the
    // body's own results. The child leaves through _exit, so it does not run the exit handlers it
    // inherited from the test program.
    int code = 100;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  ::close(fds[1]);

  ChildRun run;
  // Without draining, the loop goes straight to waiting for the child. The read end stays open all
  // the same: closing it would make the child's writes fail instead of block.
  bool open = drain;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (open) {
      pollfd readable{.fd = fds[0], .events = POLLIN, .revents = 0};
      // The short wait lets the loop look at the deadline even if the child writes nothing.
      if (::poll(&readable, 1, 50) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) run.out.append(buffer, static_cast<std::size_t>(n));
        // End of file comes only when all write ends are closed, which is why the parent closed
        // its own copy after the fork. From here on the loop waits for the child's exit.
        if (n == 0) open = false;
      }
    } else if (::waitpid(pid, &status, WNOHANG) == pid) {
      run.finished = true;
      break;
    } else {
      ::poll(nullptr, 0, 20);
    }
  }
  if (!run.finished) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(fds[0]);
  if (run.finished && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

// The child returns after queuing two windows, so both lines arrive only if the writer empties its
// queue on destruction. The expected text also shows the line break after each line, which
// usage_line() does not include.
TEST(UsageLineWriter, PutsEachLineOnStdoutWholeAndInOrder) {
  UsageWindow first = window_between(0, 60'000);
  first.room_ms = 60'000;
  first.viewer_ms = 120'000;
  first.watched_room_ms = 60'000;
  first.peak_rooms = 1;
  first.peak_viewers = 2;
  const UsageWindow second = window_between(60'000, 120'000);

  const ChildRun run = run_in_child(
      [&] {
        auto writer = UsageLineWriter::start();
        if (!writer) return 1;
        (*writer)->print_usage_snapshot(first);
        (*writer)->print_usage_snapshot(second);
        return 0;  // the writer's destructor lets the thread finish the queue
      },
      true, 20s);

  // Stops here if the child hung, since its output would then be cut off at some arbitrary point.
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out,
            "[tandor_usage_v1] {\"start_ms\":1700000040000,\"end_ms\":1700000100000,\"room_ms\":60000,"
            "\"viewer_ms\":120000,\"watched_room_ms\":60000,\"streams_started\":0,\"viewer_joins\":0,"
            "\"peak_rooms\":1,\"peak_viewers\":2}\n"
            "[tandor_usage_v1] {\"start_ms\":1700000100000,\"end_ms\":1700000160000,\"room_ms\":0,"
            "\"viewer_ms\":0,\"watched_room_ms\":0,\"streams_started\":0,\"viewer_joins\":0,"
            "\"peak_rooms\":0,\"peak_viewers\":0}\n");
}

// Nobody reads the pipe, so the writer's thread soon blocks in its write. The meter must still get
// through all minutes within the limit, which works only if lines that find no room are dropped
// and counted instead of waited for.
TEST(UsageLineWriter, StdoutNobodyReadsNeitherStallsTheMeterNorGoesUnnoticed) {
  constexpr int kMinutes = 3'000;  // far more lines than the pipe and the queue hold
  const ChildRun run = run_in_child(
      [] {
        auto writer = UsageLineWriter::start();
        if (!writer) return 1;
        ManualClock clock;
        clock.set_wall(wall_at(0));
        Meter meter(clock, *writer);
        for (int minute = 0; minute < kMinutes; ++minute) {
          clock.advance(60s);
          // The clock stands exactly on a boundary here, so the event closes the previous minute
          // before it is counted. The advance() after it finds no time passed and prints nothing
          // more.
          meter.record(StreamStarted{});  // closes the minute that just ended
          meter.advance();
        }
        const std::uint64_t dropped = (*writer)->dropped_lines();
        // The body's results tell the failures apart: 1 is a writer that did not start, 2 means
        // all 3'000 lines found room, and 3 means every one was dropped. Success needs a number of
        // dropped lines from 1 to 2'999.
        if (dropped == 0) return 2;
        if (dropped >= static_cast<std::uint64_t>(kMinutes)) return 3;
        ::_exit(0);  // the writer thread is stuck in its write for good
      },
      false, 20s);

  ASSERT_TRUE(run.finished) << "the meter stalled behind a blocked stdout";
  EXPECT_EQ(run.exit_code, 0) << "2: no line was dropped, 3: no line was written";
}

}  // namespace
}  // namespace tandor::relay::usage
