/*
 * Runs real programs, mostly /bin/sh scripts, and checks them by the files they write, the pipes
 * they print to and what /proc says of them. Programs started with spawn_process are reaped by pid
 * through wait_for_child, while those from spawn_child are waited on through their ChildProcess.
 * Processes that those programs start in turn are not children of the test and cannot be waited
 * for, so process_alive and gone_within look them up in /proc. Two small classes change this
 * process's own descriptors for the length of one test and undo it at its end.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/process/child_exit.hpp"
#include "platform/process/child_groups.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/process_watch.hpp"
#include "platform/process/spawn.hpp"
#include "tests/support/descriptors.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::process {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, which process_alive relies on for a process
// that is gone.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program has ended when this returns, so the files it wrote can be read whole.
ChildExit run_to_end(const std::vector<std::string>& argv, const SpawnOptions& options = {}) {
  auto pid = spawn_process(argv, options);
  EXPECT_TRUE(pid.has_value()) << pid.error().message();
  auto exit = wait_for_child(*pid);
  EXPECT_TRUE(exit.has_value());
  return *exit;
}

TEST(Spawn, ArgumentsReachTheProgramAsGivenWithoutAShell) {
  testing::TempFolder folder;
  auto record = folder.path() / "args";
  // Blanks, quotes and "$" would be split or expanded by a shell command line.
  std::vector<std::string> argv = {"/bin/sh", "-c", "printf '%s|' \"$@\" > \"$0\"", record.string(),
                                   "two words", "$HOME", "\"quoted\"", ""};
  EXPECT_TRUE(run_to_end(argv).succeeded());
  // The shell takes `record` as $0 and the last four arguments as "$@". printf repeats its format
  // for each of them, so the empty one shows as the second of the two closing bars.
  EXPECT_EQ(read_text(record), "two words|$HOME|\"quoted\"||");
}

TEST(Spawn, WorkingDirectoryAndNullStreamsAreApplied) {
  testing::TempFolder folder;
  SpawnOptions options{.working_directory = folder.path(), .streams = StandardStreams::null_device};
  // Inside $( ) the $$ is still the main shell's pid, so readlink looks at that shell's streams
  // and not at its own, whose output is the substitution's pipe.
  EXPECT_TRUE(run_to_end({"/bin/sh", "-c", "pwd > here; s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$s\" > streams"},
                         options)
                  .succeeded());
  EXPECT_EQ(read_text(folder.path() / "here"), folder.path().string() + "\n");
  EXPECT_EQ(read_text(folder.path() / "streams"), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(Spawn, NewSessionMakesTheChildASessionLeader) {
  testing::TempFolder folder;
  // Field 6 of /proc/<pid>/stat is the session id; a session leader's equals its own pid.
  const char* script = "read -r pid comm state ppid pgrp sid rest < /proc/$$/stat; echo \"$$ $sid\" > ids";
  // The false case shows that the option makes the difference: without it the child stays in the
  // test's session, whose id is another process's pid.
  for (bool new_session : {true, false}) {
    EXPECT_TRUE(run_to_end({"/bin/sh", "-c", script}, {.working_directory = folder.path(), .new_session = new_session})
                    .succeeded());
    std::istringstream ids(read_text(folder.path() / "ids"));
    long pid = 0, sid = 0;
    ids >> pid >> sid;
    EXPECT_EQ(pid == sid, new_session) << pid << " " << sid;
  }
}

TEST(Spawn, FailuresToStartAreReportedWithTheirErrno) {
  auto missing = spawn_process({"/nonexistent/program"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().value(), ENOENT);

  // The program exists here, so ENOENT can come only from the folder.
  auto no_folder = spawn_process({"/bin/true"}, {.working_directory = "/nonexistent/folder"});
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().value(), ENOENT);

  testing::TempFolder folder;
  auto not_executable = folder.path() / "data";
  // A file written this way has no execute permission, which is what turns the exec down with
  // EACCES.
  std::ofstream(not_executable) << "data";
  auto refused = spawn_process({not_executable.string()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().value(), EACCES);
}

// An exit code and a signal can share a number, so both fields are compared: code 9 alone would
// not tell "exit 9" from a SIGKILL. The codes run up to 255, the highest a process can report.
TEST(ChildExit, ExitCodesAndSignalsAreToldApart) {
  struct Case {
    const char* script;
    bool by_signal;
    int code;
  } cases[] = {
      {"exit 0", false, 0},
      {"exit 3", false, 3},
      {"exit 255", false, 255},
      {"kill -KILL $$", true, SIGKILL},
      {"kill -TERM $$", true, SIGTERM},
  };
  for (const auto& c : cases) {
    auto exit = run_to_end({"/bin/sh", "-c", c.script});
    EXPECT_EQ(exit.by_signal, c.by_signal) << c.script;
    EXPECT_EQ(exit.code, c.code) << c.script;
    EXPECT_FALSE(exit.by_signal && exit.succeeded()) << c.script;
  }
}

TEST(ProcessWatch, SeesARunningProcessEndAndAnUnusedIdAsGone) {
  // The sleep must outlast the waits that are to time out: 50 ms and ten of 7 ms make about 120
  // ms, well within its 300 ms.
  auto pid = spawn_process({"/bin/sh", "-c", "sleep 0.3"});
  ASSERT_TRUE(pid.has_value());
  auto watch = watch_process(*pid);
  ASSERT_TRUE(watch.has_value() && watch->has_value());
  EXPECT_EQ(wait_for_exit(**watch, 0ms), WaitOutcome::timed_out);
  EXPECT_EQ(wait_for_exit(**watch, 50ms), WaitOutcome::timed_out);
  // A wait that times out has lasted its whole timeout, not a part of a millisecond less.
  for (int i = 0; i < 10; ++i) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for_exit(**watch, 7ms), WaitOutcome::timed_out);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 7ms) << i;
  }
  // The ended child is not reaped yet: an ended process counts even before its parent waits.
  EXPECT_EQ(wait_for_exit(**watch, 5000ms), WaitOutcome::exited);
  // The exit stays visible on the descriptor, so a later look that does not wait finds it too.
  EXPECT_EQ(wait_for_exit(**watch, 0ms), WaitOutcome::exited);
  ASSERT_TRUE(wait_for_child(*pid).has_value());

  // Once reaped, the id names no process (unless reused meanwhile, which this test would not see
  // within its few milliseconds).
  auto gone = watch_process(*pid);
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(gone->has_value());
}

// A malformed id must come back as an error, unlike an unused one, which gives an empty optional.
TEST(ProcessWatch, AnInvalidIdIsAnError) {
  auto invalid = watch_process(-5);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().value(), EINVAL);
}

// The state letter stands two characters after the parenthesis that closes the program name: in
// "42 (sh) S 1" the ')' is at 6 and the 'S' at 8. The search runs from the end because a name may
// hold a ')' itself. Z (ended but not reaped) and X (dead) count as not alive, as does a missing
// file.
bool process_alive(pid_t pid) {
  std::string text = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  return text[close + 2] != 'Z' && text[close + 2] != 'X';
}

TEST(ChildProcess, AChildThatEndedStillTakesWhatItLeftRunningWhenDropped) {
  pid_t left_running = 0;
  {
    // The shell leaves a sleep in the background, prints its pid and ends at once with 4. Without
    // job control the sleep stays in the shell's process group.
    auto child = spawn_child(ChildCommand{.argv = {"/bin/sh", "-c", "sleep 30 </dev/null >/dev/null 2>&1 & echo $!; exit 4"}});
    ASSERT_TRUE(child) << child.error().message();
    std::string line;
    char c;
    while (::read(child->output.get(), &c, 1) == 1 && c != '\n') line += c;
    left_running = std::stoi(line);
    std::optional<ChildExit> exit;
    // Asks up to 200 times, 10 ms apart, so a shell that never ends fails the test after about two
    // seconds instead of hanging it.
    for (int i = 0; i < 200 && !exit; ++i) {
      auto polled = child->try_wait();
      ASSERT_TRUE(polled);
      exit = *polled;
      if (!exit) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 4);
    EXPECT_FALSE(exit->by_signal);
    // Reaping the shell has not touched the sleep. It must end when `child` goes out of scope
    // below.
    EXPECT_TRUE(process_alive(left_running));
  }
  // A killed process takes a moment to disappear, so this looks again for up to about two seconds,
  // far less than the 30 the sleep would last by itself.
  for (int i = 0; i < 200 && process_alive(left_running); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process_alive(left_running));
}

TEST(ChildProcess, EnvironmentOverridesReplaceOnlyTheirOwnNames) {
  // These two are set in the test's own environment: one must reach the child as it is, the other
  // must give way to the override.
  setenv("TANDOR_KEPT", "kept", 1);
  setenv("TANDOR_REPLACED", "old", 1);
  auto child = spawn_child(ChildCommand{
      .argv = {"/bin/sh", "-c", "echo \"$TANDOR_KEPT $TANDOR_REPLACED $TANDOR_ADDED\""},
      .environment = environment_with({{"TANDOR_REPLACED", "new"}, {"TANDOR_ADDED", "added"}}),
  });
  ASSERT_TRUE(child);
  std::string out;
  char buffer[256];
  // Reads to the end of the output before waiting, so the child can never be stuck on a full pipe
  // while we wait for its exit.
  for (ssize_t n; (n = ::read(child->output.get(), buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  auto exit = child->wait();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->succeeded());
  EXPECT_EQ(out, "kept new added\n");
}

// The first line the child writes on its output.
std::string first_line(const ChildProcess& child) {
  std::string line;
  char c;
  while (::read(child.output.get(), &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Looks before the first sleep and once more after the last, so a process that is already gone
// costs no wait and one that ends during the last 10 ms still counts.
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  for (auto waited = 0ms; waited < limit; waited += 10ms) {
    if (!process_alive(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return !process_alive(pid);
}

// Covers a missing program, a file without execute permission and a folder, which exec also turns
// down with EACCES.
TEST(ChildProcess, FailuresToStartAreReportedWithTheirErrno) {
  testing::TempFolder folder;
  auto not_executable = folder.path() / "data";
  std::ofstream(not_executable) << "data";
  struct Case {
    std::string program;
    int error;
  } cases[] = {
      {"/nonexistent/program", ENOENT},
      {not_executable.string(), EACCES},
      {folder.path().string(), EACCES},
  };
  for (const auto& c : cases) {
    auto child = spawn_child(ChildCommand{.argv = {c.program}});
    ASSERT_FALSE(child) << c.program;
    EXPECT_EQ(child.error().value(), c.error) << c.program;
  }
}

TEST(ChildProcess, DiesWithItsParentHoweverTheParentEnds) {
  // The helper starts the sleep as its own child and prints that child's pid, so once the line is
  // read the sleep is running.
  auto parent = spawn_child(ChildCommand{.argv = {tandor::testing::built_program("tandor-process-helper"), "/bin/sleep", "60"}});
  ASSERT_TRUE(parent) << parent.error().message();
  const pid_t child = std::stoi(first_line(*parent));
  ASSERT_TRUE(process_alive(child));
  // SIGKILL cannot be caught, so the helper gets no chance to clean up and its child's end cannot
  // be its doing. The sleep lasts 60 seconds, so being gone within 5 means it was ended early.
  ASSERT_EQ(::kill(parent->pid(), SIGKILL), 0);
  auto ended = parent->wait();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->by_signal);
  EXPECT_TRUE(gone_within(child, 5000ms)) << "the child outlived its parent";
}

// Closes this process's standard input for as long as it lives.
class ClosedInput {
 public:
  // The copy is taken before the close, or there would be nothing left to put back.
  ClosedInput() : saved_(::dup(0)) { ::close(0); }
  ~ClosedInput() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(ChildProcess, StartsWhenTheCallersOwnStandardStreamsAreClosed) {
  // With our fd 0 closed, the child's /dev/null is opened as 0 on our side.
  ClosedInput closed;
  // readlink opens /proc/self, so it prints where its own standard input leads.
  auto child = spawn_child(ChildCommand{.argv = {"/bin/readlink", "/proc/self/fd/0"}, .input = ChildStream::null_device});
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_EQ(first_line(*child), "/dev/null");
  auto exit = child->wait();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->succeeded());
}

// Descriptors left open across exec, as a library's sockets are: a low one and one far up.
class InheritableDescriptors {
 public:
  // Neither call asks for close-on-exec, and F_DUPFD leaves it off on the copy, so these would
  // pass into a started program unless something closes them. The copy gets the lowest free number
  // from 900 up.
  InheritableDescriptors() {
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair_);
    high_ = ::fcntl(pair_[0], F_DUPFD, 900);
  }
  ~InheritableDescriptors() {
    for (int fd : {pair_[0], pair_[1], high_}) ::close(fd);
  }
  // New descriptors take the lowest free number, so a first socket above 2 means that 0 to 2 were
  // in use and the second is above 2 as well. Where the descriptor limit does not allow 900, high_
  // is -1 and the test stops here.
  bool ready() const { return pair_[0] > 2 && high_ >= 900; }

 private:
  int pair_[2] = {-1, -1};
  int high_ = -1;
};

TEST(Inheritance, EveryWayOfStartingAProgramHandsItOnlyItsStandardStreams) {
  InheritableDescriptors open;
  ASSERT_TRUE(open.ready());
  testing::TempFolder folder;
  const std::string reporter = tandor::testing::built_program("tandor-descriptor-report");
  const auto report = folder.path() / "descriptors";
  struct Case {
    const char* how;
    std::function<bool()> run;
  } cases[] = {
      {"spawn_process", [&] { return run_to_end({reporter, report}).succeeded(); }},
      {"spawn_process, own session, null streams",
       [&] {
         return run_to_end({reporter, report}, {.streams = StandardStreams::null_device, .new_session = true}).succeeded();
       }},
      {"spawn_child with pipes",
       [&] {
         auto child = spawn_child(ChildCommand{.argv = {reporter, report}, .input = ChildStream::pipe});
         if (!child) return false;
         auto exit = child->wait();
         return exit && exit->succeeded();
       }},
      {"spawn_child inheriting its streams",
       [&] {
         auto child = spawn_child(ChildCommand{.argv = {reporter, report},
                                               .output = ChildStream::inherit,
                                               .error = ChildStream::inherit});
         if (!child) return false;
         auto exit = child->wait();
         return exit && exit->succeeded();
       }},
  };
  for (const auto& c : cases) {
    // Without this, a case whose program wrote nothing could pass on the report of the case
    // before.
    std::filesystem::remove(report);
    ASSERT_TRUE(c.run()) << c.how;
    const auto handed = tandor::testing::read_descriptor_report(report);
    EXPECT_EQ(tandor::testing::numbers_of(handed), (std::vector<int>{0, 1, 2}))
        << c.how << ": " << tandor::testing::describe(handed);
  }
}

TEST(ChildGroups, AFatalExitReachesEveryGroupOfTheLiveChildren) {
  std::vector<ChildProcess> children;
  std::vector<pid_t> left_running;
  for (int i = 0; i < 2; ++i) {
    // Each group has two processes: the sleep, and the shell that stays alive in `wait`. Both must
    // be reached.
    auto child = spawn_child(ChildCommand{.argv = {"/bin/sh", "-c", "sleep 30 </dev/null >/dev/null 2>&1 & echo $!; wait"}});
    ASSERT_TRUE(child) << child.error().message();
    left_running.push_back(std::stoi(first_line(*child)));
    // The children are kept until after the kill, because dropping one ends its group and would
    // hide whether kill_child_groups did.
    children.push_back(std::move(*child));
  }
  kill_child_groups();
  for (auto& child : children) {
    auto exit = child.wait();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->by_signal);
    EXPECT_EQ(exit->code, SIGKILL);
  }
  // The sleeps belong to the shells, so their end can be seen only through /proc.
  for (pid_t pid : left_running) EXPECT_TRUE(gone_within(pid, 5000ms)) << pid;
}

TEST(DescribeChildExit, TellsCodesFromSignals) {
  EXPECT_EQ(describe_child_exit({.by_signal = false, .code = 0}), "exit code: 0");
  EXPECT_EQ(describe_child_exit({.by_signal = true, .code = SIGKILL}), "signal: 9 (SIGKILL)");
}

}  // namespace
}  // namespace tandor::process
