// The `tandor` program as a user or the desktop client runs it: exit codes, where text goes,
// and the files it leaves.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "tests/support/engine_process.hpp"
#include "tests/support/fake_sign_in_relay.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/tcp_test_server.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/websocket_test_peer.hpp"

namespace tandor::testing {
namespace {

// Starts the real program in a separate process and judges it by exit code, both output streams
// and files on disk. Each test that touches a session points APPDATA at a temporary folder, so the
// user's own sign-in is neither read nor changed. The sign-in tests talk to a fake relay, and the
// watch test listens on a small WebSocket server to learn what the program sends before it joins.
ProcessResult tandor(std::vector<std::string> args, ProcessOptions options = {}) {
  args.insert(args.begin(), built_program("tandor"));
  return run_process(args, options);
}

TEST(EngineProcess, HelpAndUsageErrorsUseTheirStreamsAndCodes) {
  // Usage errors exit with 2 and write to stderr alone; requested help exits with 0 and writes to
  // stdout alone. Running with no arguments counts as an error, although the bare help option does
  // not.
  struct Case {
    std::vector<std::string> args;
    int code;
    bool on_stdout;
  } cases[] = {
      {{}, 2, false},
      {{"--help"}, 0, true},
      {{"help", "preview"}, 0, true},
      {{"list", "--help"}, 0, true},
      {{"host", "--hwnd", "0x10"}, 2, false},
      {{"list", "--json", "--json"}, 2, false},
      {{"record", "--hwnd", "1", "--seconds", "-1"}, 2, false},
      {{"--version"}, 2, false},
  };
  for (const auto& c : cases) {
    auto r = tandor(c.args);
    std::string what = c.args.empty() ? "(no arguments)" : c.args[0];
    EXPECT_EQ(r.exit_code, c.code) << what;
    // Both streams are checked in every row, so text that goes to the wrong one, or to both,
    // fails.
    EXPECT_EQ(r.out.empty(), !c.on_stdout) << what;
    EXPECT_EQ(r.err.empty(), c.on_stdout) << what;
  }
}

TEST(EngineProcess, TopLevelHelpListsTheVisibleSubcommandsInOrder) {
  auto r = tandor({"--help"});
  const char* order[] = {"list", "record", "loopback", "characterize-bitrate", "serve", "host", "login",
                         "logout", "watch", "troubleshoot", "repair-network", "preview", "help"};
  std::size_t at = 0;
  for (const char* name : order) {
    // Each search begins where the last name was found, so a name listed too early is missed and
    // fails. The line break, indent and trailing space match a whole entry: "host" inside a
    // description does not count, nor does a longer name that merely starts with the one sought.
    auto found = r.out.find(std::string("\n  ") + name + " ", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
  // The worker subcommand is meant for the program itself and must stay out of the help.
  EXPECT_EQ(r.out.find("characterize-bitrate-worker"), std::string::npos);
}

TEST(EngineProcess, LogoutSucceedsWithAndWithoutSession) {
  TempFolder appdata;
  auto session = appdata.path() / "tandor" / "session.json";
  // The order matters: the first round writes a session and logs out, and the second finds none
  // because the first removed it. Both must print the same and exit with 0.
  for (bool present : {true, false}) {
    if (present) {
      std::filesystem::create_directories(session.parent_path());
      // The unnamed stream closes at the end of this statement, so the file is complete before the
      // program starts.
      std::ofstream(session) << "{}";
    }
    auto r = tandor({"logout"}, {.env = {{"APPDATA", appdata.path().string()}}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Signed out.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(session));
  }
}

TEST(EngineProcess, FailedCommandPrintsOneErrorLineAndExitsOne) {
  TempFolder appdata;
  // A folder where session.json should be cannot be removed as a file.
  std::filesystem::create_directories(appdata.path() / "tandor" / "session.json" / "inside");
  auto r = tandor({"logout"}, {.env = {{"APPDATA", appdata.path().string()}}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  std::string expected_start = "Error: remove session " + (appdata.path() / "tandor" / "session.json").string() + ": ";
  // The text after the last colon is the reason for the failure and can differ between systems, so
  // only the start is compared. rfind with position 0 matches nowhere but at the beginning.
  EXPECT_EQ(r.err.rfind(expected_start, 0), 0u) << r.err;
  // The first newline is also the last character, which means exactly one line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST(EngineProcess, CommandsThatLogNothingLeaveNoLog) {
  TempFolder logs;
  // A path that does not exist yet inside the temporary folder. Its mere presence afterwards would
  // show that a command had opened a log.
  auto folder = logs.path() / "media";
  for (std::vector<std::string> args : {std::vector<std::string>{"logout"}, {"repair-network"}}) {
    // A fresh folder for each command, so neither sees what the other left. The results of the
    // runs are not checked, since only the missing log matters here.
    TempFolder appdata;
    tandor(args, {.env = {{"TANDOR_MEDIA_DIAGNOSTICS", folder.string()}, {"APPDATA", appdata.path().string()}}});
    EXPECT_FALSE(std::filesystem::exists(folder)) << args[0];
  }
}

}  // namespace
}  // namespace tandor::testing

namespace tandor::testing {
namespace {

TEST(EngineProcess, LoginThroughTheBrowserStoresTheSession) {
  FakeSignInRelay relay(FakeSignInRelay::Start::Ok,
                        {FakeSignInRelay::json_answer(
                            R"({"status":"ready","session":"tok","id":"42","name":"Ann","avatar_url":"https://cdn.example/a.png"})")});
  TempFolder appdata, bin;
  auto opened = bin.path() / "opened.txt";
  {
    // The inner block closes the script before the program runs it; an open stream could leave it
    // unwritten or make the system refuse to execute it.
    std::ofstream script(bin.path() / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  }
  std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
  // The folder goes first so that its xdg-open is found before an installed one; the rest of PATH
  // stays usable.
  std::string path = bin.path().string() + ":" + std::getenv("PATH");

  auto r = tandor({"login", "--server", relay.server_url()},
                  {.env = {{"APPDATA", appdata.path().string()}, {"PATH", path}}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Opening your browser to sign in with Discord...\nSigned in as Ann\n");
  std::ifstream in(appdata.path() / "tandor" / "session.json");
  // Compared to the byte: two-space indent, this order of fields and no newline at the end. The
  // relay's "session" value is stored under the name "token".
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "{\n  \"token\": \"tok\",\n  \"id\": \"42\",\n  \"name\": \"Ann\",\n  \"avatar_url\": \"https://cdn.example/a.png\"\n}");
  std::ifstream urls(opened);
  // The script appends, so opening the address twice would leave two lines and fail.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(urls), {}), relay.authorize_url() + "\n");
}

TEST(EngineProcess, LoginPrintsAnAddressItWillNotOpen) {
  // Without a working opener on PATH the user is shown the address to open by hand.
  FakeSignInRelay relay(FakeSignInRelay::Start::Ok,
                        {FakeSignInRelay::json_answer(R"({"status":"ready","session":"t","id":"1","name":"B"})")});
  TempFolder appdata, bin;
  // PATH holds nothing but an empty folder, so no opener can be found. Login must still finish
  // with 0, here with an answer that has no avatar_url.
  auto r = tandor({"login", "--server", relay.server_url()},
                  {.env = {{"APPDATA", appdata.path().string()}, {"PATH", bin.path().string()}}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Visit this URL:\n" + relay.authorize_url() + "\n"), std::string::npos) << r.out;
}

// What a relay at `address` hears from `tandor watch` up to its join, with a stored sign-in.
struct HeardByRelay {
  std::vector<std::string> texts;
  std::string err;
};

// Stores a sign-in, listens at the address, runs the watch command against it and returns the text
// messages received with the program's stderr. It returns after the join, when the connection
// ends, or after 20 seconds, so callers must check that a join is among the texts.
HeardByRelay heard_by_relay(const std::string& address) {
  TempFolder appdata;
  std::filesystem::create_directories(appdata.path() / "tandor");
  std::ofstream(appdata.path() / "tandor" / "session.json")
      << R"({"token": "secret-token-1", "id": "7", "name": "Ann", "avatar_url": null})";
  // Guards heard.texts and done, which the relay's handler writes while this function waits. These
  // locals are declared before the relay because the handler refers to them and they must outlive
  // it.
  std::mutex mutex;
  std::condition_variable joined;
  HeardByRelay heard;
  bool done = false;
  TcpTestServer relay(
      [&](int fd) {
        if (!accept_websocket(fd, read_http_head(fd))) return;
        while (auto frame = read_client_frame(fd)) {
          if (frame->opcode != kText) continue;
          // Held for one pass of the loop. Leaving by break releases it, which the second lock
          // after the loop needs, as a std::mutex cannot be locked twice by one thread.
          std::lock_guard lock(mutex);
          heard.texts.push_back(frame->payload);
          if (frame->payload.find(R"("type":"join")") != std::string::npos) break;
        }
        std::lock_guard lock(mutex);
        // Also reached when the connection closes without a join, so the waiting side does not
        // have to sit out the full time.
        done = true;
        joined.notify_all();
      },
      address);
  // Plain ws, not encrypted, so the address alone decides whether the stored token may be sent.
  const std::string server = "ws://" + address + ":" + std::to_string(relay.port()) + "/ws";
  EngineProcess watch({"watch", "--code", "ABC234", "--server", server, "--out", (appdata.path() / "out.mkv").string()},
                      {{"APPDATA", appdata.path().string()}});
  std::unique_lock lock(mutex);
  joined.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
  heard.err = watch.err();
  return heard;
}

// False for an empty list, so a relay that heard nothing fails the join check instead of passing
// as one that received no token.
bool any_holds(const std::vector<std::string>& texts, std::string_view part) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// The token may travel only encrypted or to this machine; the test namespace's veth address is
// another machine as far as the engine can tell.
TEST(EngineProcess, WatchSendsTheStoredSignInOnlyToThisMachine) {
  auto far = heard_by_relay("10.77.0.1");
  // Has to come first and stop the test: without a join, the missing token below would prove
  // nothing.
  ASSERT_TRUE(any_holds(far.texts, R"("type":"join")")) << "no join heard; run inside tools/in-test-netns. " << far.err;
  EXPECT_FALSE(any_holds(far.texts, "secret-token-1"));
  EXPECT_FALSE(any_holds(far.texts, R"("type":"authenticate")"));
  EXPECT_NE(far.err.find("[watch] not sending the stored sign-in"), std::string::npos) << far.err;

  // The same steps over loopback, where the token must arrive. This also shows that the first half
  // found no token because it was held back, not because the session file went unread.
  auto near = heard_by_relay("127.0.0.1");
  ASSERT_TRUE(any_holds(near.texts, R"("type":"join")")) << near.err;
  EXPECT_TRUE(any_holds(near.texts, "secret-token-1"));
  EXPECT_EQ(near.err.find("not sending the stored sign-in"), std::string::npos) << near.err;
}

}  // namespace
}  // namespace tandor::testing
