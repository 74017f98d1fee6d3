/*
 * Checks how the lines an engine prints become the state of its session. The first tests feed
 * lines straight to `apply_session_line`, which updates one `ChildSessionState` in place, so the
 * order of lines matters. Later ones run scripts through `spawn_engine_session`, call
 * `poll_engine_child` until it returns false, and only then take a snapshot, when the output and
 * the exit code are both in. The pipe reader, the login child and a missing engine are covered
 * too.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "tray/src/background/child_holders.hpp"
#include "tray/src/supervisor/engine_command.hpp"
#include "tray/src/supervisor/engine_sessions.hpp"
#include "tray/src/supervisor/pipe_lines.hpp"
#include "tray/src/supervisor/session_output.hpp"
#include "tray/tests/supervisor/fake_engine.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

// All lines go into the same state, which starts out empty, so a later line sees what the earlier
// ones left.
ChildSessionState apply_lines(std::initializer_list<std::string_view> lines) {
  ChildSessionState state;
  for (auto line : lines) apply_session_line(state, line);
  return state;
}

// The marker may stand anywhere in the line, and the code is the first word after the first
// marker, so a second marker on the same line is ignored. A marker with nothing after it gives an
// empty code, which differs from no code at all.
TEST(SessionOutput, ShareCodeLines) {
  EXPECT_EQ(apply_lines({"", "  Share this code:  ABC-234", ""}).share_code, "ABC-234");
  EXPECT_EQ(apply_lines({"Share this code:"}).share_code, "");
  EXPECT_EQ(apply_lines({"x Share this code: ABC-234 Share this code: XYZ"}).share_code, "ABC-234");
  EXPECT_EQ(apply_lines({"  Viewers run:  tandor watch --code ABC-234"}).share_code, std::nullopt);
  // The share-code test comes first.
  auto state = apply_lines({"[host-status] Share this code: Q"});
  EXPECT_EQ(state.share_code, "Q");
}

TEST(SessionOutput, IceAndEndLinesMatchWhole) {
  struct Case {
    std::string_view line;
    bool failed, connected, ended;
  };
  // One trailing space or a lower-case letter is enough to prevent a match, and the same text
  // under a `[host-viewer-1]` prefix says nothing about the watch connection. `Connected` and
  // `Completed` both count as connected.
  for (auto c : {Case{"[watch] ice: Failed", true, false, false}, Case{"[watch] ice: Failed ", false, false, false},
                 Case{"[watch] ice: Connected", false, true, false}, Case{"[watch] ice: Completed", false, true, false},
                 Case{"[watch] ice: connected", false, false, false}, Case{"[watch] ice: Checking", false, false, false},
                 Case{"[host-viewer-1] ice: Failed", false, false, false},
                 Case{"[watch-status] ended", false, false, true}}) {
    auto state = apply_lines({c.line});
    EXPECT_EQ(state.ice_failed, c.failed) << c.line;
    EXPECT_EQ(state.ice_connected, c.connected) << c.line;
    EXPECT_EQ(state.ended, c.ended) << c.line;
  }
}

TEST(SessionOutput, ViewersJoinAndLeave) {
  // Peer 7 joins twice, peer 9 leaves without having joined, and the last two lines are unreadable
  // or lack fields; those three lines must change nothing.
  auto state = apply_lines({
      R"([host-status] {"event":"joined","peer":"7","label":"Ana","id":"100","avatar_url":"https://a/x.png"})",
      R"([host-status] {"event":"joined","peer":"8","label":"Guest","id":null,"avatar_url":null})",
      R"([host-status] {"event":"joined","peer":"7","label":"Renamed","id":"100","name":"Ana B","avatar_url":null})",
      R"([host-status] {"event":"left","peer":"9","label":"x","id":null,"avatar_url":null})",
      R"([host-status] not json)",
      R"([host-status] {"event":"joined","peer":"10"})",
  });
  // The second join of peer 7 adds no viewer and keeps the first label, `Ana`, although
  // `peers_seen` below takes over the new name.
  EXPECT_EQ(state.viewers, (std::vector<SessionViewer>{{"7", "Ana"}, {"8", "Guest"}}));
  EXPECT_EQ(state.viewer_labels, (std::vector<std::string>{"Ana", "Guest"}));
  // Refreshed in place, the absent avatar clearing the old one; the guest without an id is not remembered.
  EXPECT_EQ(state.peers_seen, (std::vector<SessionPeer>{{"100", "Ana B", std::nullopt}}));

  // The viewer is found by `peer` alone: the `id` is null here, yet peer 7 is removed.
  apply_session_line(state, R"([host-status] {"event":"left","peer":"7","label":"Ana","id":null,"avatar_url":null})");
  EXPECT_EQ(state.viewer_labels, (std::vector<std::string>{"Guest"}));
}

TEST(SessionOutput, WatchHostAndQualityStatus) {
  auto state = apply_lines({
      R"([watch-host] {"id":"55","name":null,"avatar_url":null})",
      R"([quality-status] {"event":"automatic-bitrate-constrained","message":"Automatic quality is limited to 8 Mbps at 1920x1080 and 60 fps"})",
  });
  // With a null name the id stands in for it, so 55 appears as both id and name.
  EXPECT_EQ(state.peers_seen, (std::vector<SessionPeer>{{"55", "55", std::nullopt}}));
  EXPECT_EQ(state.quality_notice, "Automatic quality is limited to 8 Mbps at 1920x1080 and 60 fps");
  // An event of another kind leaves the notice as it was, while the known event with a message
  // that is not a string clears it.
  apply_session_line(state, R"([quality-status] {"event":"other","message":"x"})");
  EXPECT_TRUE(state.quality_notice);
  apply_session_line(state, R"([quality-status] {"event":"automatic-bitrate-constrained","message":5})");
  EXPECT_FALSE(state.quality_notice);
}

TEST(SessionPeers, KeepsAHundredOldestFirst) {
  std::vector<SessionPeer> list;
  // The ids run from 0 to 100, so the last insertion exceeds the limit of 100 and pushes out id 0.
  for (int i = 0; i < 101; ++i) remember_session_peer(list, {std::to_string(i), "n", std::nullopt});
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front().id, "1");
  EXPECT_EQ(list.back().id, "100");
}

// A recorded watch run, with CR LF endings, an invalid byte and a last line without a line feed.
constexpr const char* kRecordedWatch =
    "printf '[watch] connecting\\r\\n'\n"
    "printf '[watch-host] {\"id\":\"42\",\"name\":\"Host \\377\",\"avatar_url\":null}\\n'\n"
    "printf '[watch] ice: Checking\\n[watch] ice: Completed\\r\\n'\n"
    "printf 'warning: slow\\nError: relay closed the room\\nafterwards\\n' >&2\n"
    "printf '[watch-status] ended'\n"
    "exit 1\n";

TEST(EngineSessions, WatchChildFillsItsSessionFromItsOutput) {
  testing::FakeEngine engine(kRecordedWatch);
  auto command = engine_command_for(engine.client(), RuntimeSearch{});
  ASSERT_TRUE(command);
  for (auto& argument : watch_arguments("ABC-234", "ws://127.0.0.1:1/ws", 7)) command->argv.push_back(argument);
  auto child = spawn_engine_session(std::move(*command));
  ASSERT_TRUE(child) << child.error().full();
  ASSERT_EQ(child->registered_workers.size(), 2u);
  while (poll_engine_child(*child)) std::this_thread::sleep_for(2ms);

  auto state = snapshot_child_session(child->session);
  EXPECT_TRUE(state.ice_connected) << "Completed counts as connected";
  // This comes from the last line, which has no line feed, so the reader must hand over what is
  // left when the pipe ends.
  EXPECT_TRUE(state.ended);
  EXPECT_FALSE(state.ice_failed);
  EXPECT_EQ(state.exit_code, 1u);
  // The line that starts with `Error:` is kept, neither the warning before it nor the plain line
  // after it.
  EXPECT_EQ(state.error_line, "Error: relay closed the room");
  // The byte 0xFF is not valid UTF-8 and is replaced by U+FFFD, written here as its three bytes;
  // without that the JSON line could not yield a proper name.
  EXPECT_EQ(state.peers_seen, (std::vector<SessionPeer>{{"42", "Host \xEF\xBF\xBD", std::nullopt}}));
  EXPECT_FALSE(watch_wants_retry(state));
}

TEST(PipeLines, ToldToStopTheReaderTakesWhatThePipeHoldsAndEnds) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd pipe(ends[0]);
  UniqueFd writer(ends[1]);  // kept open: the end of the pipe never comes
  // Covers the three ways a line can finish: a line feed, CR LF with the CR removed, and no ending
  // at all.
  const std::string_view written = "one\ntwo\r\nthree";
  ASSERT_EQ(::write(writer.get(), written.data(), written.size()), static_cast<ssize_t>(written.size()));
  // A counter that starts at 1 makes the descriptor readable at once, so the reader is told to
  // stop before it has read anything and must still empty the pipe.
  UniqueFd stop(::eventfd(1, EFD_CLOEXEC));
  std::vector<std::string> lines;
  read_pipe_lines(pipe.get(), stop.get(), [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(EngineSessions, AProcessThatLeftTheGroupWithTheChildsPipesCannotHoldThePollForEver) {
  // The leftover made a session of its own, so the kill of the child's group does not reach it,
  // and it keeps both pipes open.
  testing::FakeEngine engine(
      "setsid sleep 600 & echo $! > \"$(dirname \"$0\")/escaped\"\n"
      "echo '[watch] ice: Failed'; echo 'Error: relay closed the room' >&2; exit 1");
  auto command = engine_command_for(engine.client(), RuntimeSearch{});
  ASSERT_TRUE(command);
  auto child = spawn_engine_session(std::move(*command));
  ASSERT_TRUE(child) << child.error().full();
  while (poll_engine_child(*child)) std::this_thread::sleep_for(2ms);
  std::ifstream escaped(engine.folder() / "escaped");
  pid_t leftover = 0;
  escaped >> leftover;
  // The escaped process would otherwise sleep on for ten minutes. The check for a positive pid
  // matters because `kill` with 0 signals the caller's whole process group.
  if (leftover > 0) ::kill(leftover, SIGKILL);

  // The polling loop ended and the workers are gone even though the pipes were still held open at
  // that time.
  EXPECT_TRUE(child->registered_workers.empty());
  auto state = snapshot_child_session(child->session);
  EXPECT_TRUE(state.ice_failed) << "what the child printed is still read";
  EXPECT_EQ(state.error_line, "Error: relay closed the room");
  EXPECT_EQ(state.exit_code, 1u);
}

TEST(EngineSessions, FailedWatchIsRetriedOnlyWhenItNeverConnected) {
  testing::FakeEngine engine("echo '[watch] ice: Failed'; exit 1");
  auto command = engine_command_for(engine.client(), RuntimeSearch{});
  ASSERT_TRUE(command);
  auto child = spawn_engine_session(std::move(*command));
  ASSERT_TRUE(child);
  while (poll_engine_child(*child)) std::this_thread::sleep_for(2ms);
  auto state = snapshot_child_session(child->session);
  // The script prints no error of its own, so the text is made from the exit code.
  EXPECT_EQ(state.error_line, "Tandor exited with exit code: 1");
  EXPECT_TRUE(watch_wants_retry(state));
  // Changes only this flag, to show that having connected once is enough to rule out a retry.
  state.ice_connected = true;
  EXPECT_FALSE(watch_wants_retry(state));

  // The two string pieces join into a single stderr line. It differs from the script above only by
  // that line, so the lost relay is what decides against a retry.
  testing::FakeEngine lost(
      "echo '[watch] ice: Failed'; echo 'Error: lost the connection to the relay at ws://127.0.0.1:1/ws: no close "
      "frame (End of file)' >&2; exit 1");
  auto lost_command = engine_command_for(lost.client(), RuntimeSearch{});
  ASSERT_TRUE(lost_command);
  auto lost_child = spawn_engine_session(std::move(*lost_command));
  ASSERT_TRUE(lost_child);
  while (poll_engine_child(*lost_child)) std::this_thread::sleep_for(2ms);
  auto lost_state = snapshot_child_session(lost_child->session);
  EXPECT_TRUE(lost_state.relay_lost);
  EXPECT_FALSE(watch_wants_retry(lost_state)) << "the relay is gone for a second try too";
}

// The stderr line of two spaces comes last but counts as blank, so it must not replace the error
// before it. The text on stdout must not end up there either.
TEST(EngineSessions, LoginKeepsTheLatestNonBlankErrorLine) {
  testing::FakeEngine engine("echo 'Signed in as nobody'; printf 'Error: sign-in timed out\\n  \\n' >&2; exit 1");
  auto command = engine_command_for(engine.client(), RuntimeSearch{});
  ASSERT_TRUE(command);
  auto login = start_login_child(std::move(*command), "ws://127.0.0.1:1/ws");
  ASSERT_TRUE(login) << login.error().full();
  // Taken before the login is moved into `field` and dropped, so that the text can still be read
  // afterwards.
  auto text = login->text;
  (void)login->process.wait();
  std::optional<LoginChild> field(std::move(*login));
  drop_login_session(field);
  std::lock_guard lock(text->mutex);
  EXPECT_EQ(text->line, "Error: sign-in timed out");
}

TEST(EngineSessions, MissingEngineIsReportedWithTheStep) {
  tandor::testing::TempFolder empty;
  auto command = engine_command_for(empty.path() / "tandor-tray", RuntimeSearch{});
  ASSERT_TRUE(command);
  // Passes the command without moving it, because the login below starts from the same one.
  auto child = spawn_engine_session(*command);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().full(), "could not start the tandor binary: No such file or directory");
  auto login = start_login_child(*command, "ws://x");
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message(), "could not start `tandor login`");
}

}  // namespace
}  // namespace tandor::tray
