/*
 * Tests how the holders of child processes record an ending, kill what still runs and join their
 * reader threads. The helpers start real shell scripts, attach readers that drain the pipes, and
 * look up process states under /proc, so the tests need a Linux system. The central rule is the
 * order of release: a reader ends only when the last writer of its pipe is gone, so leftover
 * processes must be killed before the readers are joined. Pids are noted before a child is moved
 * or dropped, since they are needed afterwards to see whether the process is gone.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

#include "tray/src/background/child_holders.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

process::ChildProcess start_shell(const std::string& script, process::ChildStream output = process::ChildStream::pipe) {
  auto child = process::spawn_child(process::ChildCommand{.argv = {"/bin/sh", "-c", script}, .output = output});
  EXPECT_TRUE(child) << child.error().message();
  return std::move(*child);
}

// A reader that drains one pipe to its end, as the engine children's readers do.
WorkerThread drain(UniqueFd fd, std::shared_ptr<std::string> into = std::make_shared<std::string>()) {
  // The shared pointer lets the lambda be copied even though the descriptor is handed over by
  // move, and keeps the pipe open for as long as the reader needs it.
  return start_worker_thread([fd = std::make_shared<UniqueFd>(std::move(fd)), into] {
    char buffer[256];
    // Reading stops at 0, when the last write end has been closed, or at a negative result on an
    // error.
    ssize_t got;
    while ((got = ::read(fd->get(), buffer, sizeof buffer)) > 0) into->append(buffer, static_cast<size_t>(got));
  });
}

EngineChild engine_child(const std::string& script, std::optional<std::string> error_line = std::nullopt) {
  EngineChild child{.session = std::make_shared<ChildSession>(), .registered_workers = {}, .process = start_shell(script)};
  // Set before any polling, as if an error line had already been recorded when the child ends.
  child.session->state.error_line = std::move(error_line);
  // Both pipes get a reader, so a script cannot block on a full pipe.
  child.registered_workers.add(drain(std::move(child.process.output)));
  child.registered_workers.add(drain(std::move(child.process.error)));
  return child;
}

// Running, as opposed to gone or ended and not yet reaped.
bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The state letter follows the name in brackets, and the name may itself contain a bracket, so
  // the last one is searched for. In "42 (sh) S 1" it stands at index 6 and the state at index 8.
  auto close = text.rfind(')');
  // For a process that is gone the file cannot be read, the text is empty and the answer is false.
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

bool gone_within_5s(pid_t pid) {
  // At most 500 waits of 10 ms make the 5 seconds. Polling is needed because the leftover is not a
  // direct child of the test, which cannot wait for it.
  for (int i = 0; i < 500 && process_alive(pid); ++i) std::this_thread::sleep_for(10ms);
  return !process_alive(pid);
}

bool process_ended_unreaped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  // Unlike process_alive, this tells an ended child from a vanished one: only a child that nobody
  // has waited for yet still shows Z.
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// One script with the error line known beforehand, followed by the exit code and error line
// expected after it.
struct PollCase {
  const char* script;
  std::optional<std::string> earlier_error;
  std::uint32_t exit_code;
  std::optional<std::string> error_line;
};

class PollEngineChild : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollEngineChild, RecordsHowTheChildEnded) {
  const auto& c = GetParam();
  EngineChild child = engine_child(c.script, c.earlier_error);
  while (poll_engine_child(child)) std::this_thread::sleep_for(2ms);
  // The loop above ends once polling reports that the child is no longer running; by then the
  // readers must have been released as well.
  EXPECT_TRUE(child.registered_workers.empty());
  auto state = snapshot_child_session(child.session);
  EXPECT_EQ(state.exit_code, c.exit_code);
  EXPECT_EQ(state.error_line, c.error_line);
}

// A clean exit leaves no error line, an earlier line is kept over the general one, and a signal is
// recorded as 128 plus its number, so SIGTERM gives 143.
INSTANTIATE_TEST_SUITE_P(
    Cases, PollEngineChild,
    ::testing::Values(PollCase{"exit 0", std::nullopt, 0, std::nullopt},
                      PollCase{"exit 1", std::nullopt, 1, "Tandor exited with exit code: 1"},
                      PollCase{"exit 1", "Error: relay closed", 1, "Error: relay closed"},
                      PollCase{"kill -TERM $$", std::nullopt, 128 + SIGTERM, "Tandor exited with signal: 15 (SIGTERM)"}));

TEST(PollEngineChild, ReportsRunningWhileTheChildRuns) {
  // With exec the shell becomes the sleep itself, so the pid belongs to the process that has to
  // die.
  EngineChild child = engine_child("exec sleep 30");
  EXPECT_TRUE(poll_engine_child(child));
  EXPECT_FALSE(snapshot_child_session(child.session).exit_code);
  const pid_t pid = child.process.pid();
  std::optional<EngineChild> field(std::move(child));
  drop_engine_child(field);
  EXPECT_FALSE(field);
  EXPECT_FALSE(process_alive(pid));
}

TEST(DropEngineChild, KillsTheWholeProcessGroup) {
  // The grandchild holds the output pipe open too: only a kill of the group lets the reader end.
  EngineChild child{.session = std::make_shared<ChildSession>(), .registered_workers = {}, .process = start_shell("sleep 30 & echo $!; wait")};
  std::string first_line;
  // Reading byte by byte stops exactly after the first line and leaves later output in the pipe
  // for the reader.
  char c;
  while (::read(child.process.output.get(), &c, 1) == 1 && c != '\n') first_line += c;
  const pid_t grandchild = std::stoi(first_line);
  child.registered_workers.add(drain(std::move(child.process.output)));
  drop_engine_child(child);
  EXPECT_TRUE(child.registered_workers.empty());
  EXPECT_FALSE(process_alive(grandchild));
}

// A child that has ended but is not reaped, leaving a process in its group that holds its
// output pipe open; the reader gets the pipe after the leftover's pid has been read from it.
struct EndedChild {
  process::ChildProcess process;
  pid_t left_running;
  WorkerThread reader;
  std::shared_ptr<std::string> output = std::make_shared<std::string>();
};

EndedChild ended_with_leftover() {
  // The leftover's error stream is redirected, so it holds only the output pipe open. The pid is 0
  // until it has been read from the first line.
  EndedChild ended{start_shell("sleep 600 2>/dev/null & echo $!; echo last words; exit 0"), 0, {}};
  std::string first_line;
  char c;
  while (::read(ended.process.output.get(), &c, 1) == 1 && c != '\n') first_line += c;
  ended.left_running = std::stoi(first_line);
  while (!process_ended_unreaped(ended.process.pid())) std::this_thread::sleep_for(1ms);
  // The child's last words still lie in the pipe although it has ended. The reader collects them
  // and then blocks, because the leftover keeps the write end open.
  ended.reader = drain(std::move(ended.process.output), ended.output);
  return ended;
}

TEST(ChildHolders, WhatAnEndedChildLeftRunningGoesBeforeItsReadersAreJoined) {
  // Joined first, the reader would wait for ever on the pipe the leftover keeps open.
  struct Case {
    // The name identifies the case in failure messages; release puts the ended child into one kind
    // of holder and lets it go.
    const char* holder;
    std::function<void(EndedChild&)> release;
  } cases[] = {
      {"session child polled",
       [](EndedChild& ended) {
         EngineChild child{.session = std::make_shared<ChildSession>(), .registered_workers = {},
                           .process = std::move(ended.process)};
         child.registered_workers.add(std::move(ended.reader));
         EXPECT_FALSE(poll_engine_child(child));
         // The code is the child's own 0, not a signal's, although the leftover in its group had
         // to be killed.
         EXPECT_EQ(snapshot_child_session(child.session).exit_code, 0u);
       }},
      {"login child dropped",
       [](EndedChild& ended) {
         std::optional<LoginChild> field(
             LoginChild{.text = std::make_shared<LoginText>(), .readers = {}, .process = std::move(ended.process)});
         field->readers.add(std::move(ended.reader));
         drop_login_session(field);
       }},
      {"bounded child dropped",
       [](EndedChild& ended) {
         BoundedChild guard{.readers = {}, .name = "window enumeration", .process = std::move(ended.process)};
         guard.readers.push_back(std::move(ended.reader));
         drop_bounded_child(guard);
       }},
  };
  for (const Case& c : cases) {
    EndedChild ended = ended_with_leftover();
    c.release(ended);
    // Killing the leftover must not cost any output: what was written before the child ended has
    // to reach the reader.
    EXPECT_EQ(*ended.output, "last words\n") << c.holder;
    EXPECT_TRUE(gone_within_5s(ended.left_running)) << c.holder;
  }
}

TEST(EngineChildHolder, DroppedWithoutItsReleaseStillEnds) {
  pid_t pid = 0;
  {
    // Leaving this block without a drop call puts the whole clean-up on the holder's destructor.
    EngineChild child = engine_child("exec sleep 30");
    pid = child.process.pid();
  }
  EXPECT_FALSE(process_alive(pid));
}

TEST(DropLoginSession, KillsARunningChildAndJoinsItsReader) {
  // Standard output goes to the null device, so the error pipe is the only one that needs a
  // reader.
  process::ChildProcess process = start_shell("exec sleep 30", process::ChildStream::null_device);
  auto text = std::make_shared<LoginText>();
  WorkerThread reader = drain(std::move(process.error));
  const pid_t pid = process.pid();
  std::optional<LoginChild> field(LoginChild{.text = text, .readers = {}, .process = std::move(process)});
  field->readers.add(std::move(reader));
  drop_login_session(field);
  EXPECT_FALSE(field);
  EXPECT_FALSE(process_alive(pid));
  // Dropping an empty field must be accepted and do nothing.
  std::optional<LoginChild> absent;
  drop_login_session(absent);
}

TEST(DropBoundedChild, AnEndedChildIsNotKilledAndItsReadersAreJoined) {
  auto out = std::make_shared<std::string>();
  process::ChildProcess process = start_shell("echo done; exit 3");
  WorkerThread reader = drain(std::move(process.output), out);
  BoundedChild guard{.readers = {}, .name = "window enumeration", .process = std::move(process)};
  guard.readers.push_back(std::move(reader));
  while (!process_ended_unreaped(guard.process.pid())) std::this_thread::sleep_for(1ms);
  drop_bounded_child(guard);
  EXPECT_TRUE(guard.readers.empty());
  EXPECT_EQ(*out, "done\n");
  // The exit status must still be available after the drop, with the script's own code 3.
  auto exit = guard.process.wait();
  ASSERT_TRUE(exit);
  EXPECT_FALSE(exit->by_signal) << "an ended child is not killed";
  EXPECT_EQ(exit->code, 3);
}

}  // namespace
}  // namespace tandor::tray
