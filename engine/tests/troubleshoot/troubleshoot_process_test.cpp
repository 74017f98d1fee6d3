// `tandor troubleshoot` and `tandor repair-network` as the desktop client runs them: one report
// line against a real relay, no relay and a server that never upgrades; repair-network's codes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <regex>

#include "engine/src/firewall/repair_network.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/run_process.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/tcp_test_server.hpp"

namespace tandor::testing {
namespace {

// Without a display unless one is given.
ProcessResult tandor(std::vector<std::string> args, std::optional<std::string> display = std::nullopt) {
  // The program's path goes first, so callers pass only the subcommand and its flags.
  args.insert(args.begin(), built_program("tandor"));
  // No STUN server at all: nothing may be asked outside this machine.
  return run_process(args, {.env = {{"TANDOR_STUN_SERVER", ""}, {"DISPLAY", display}}});
}

struct Check {
  std::string id;
  std::string status;
  std::string detail;
};

// The pattern takes only objects with exactly these three keys and no quote inside the detail. A
// check that also carries "repairable", or an escaped quote, is not matched, and the count in
// `troubleshoot` then comes out short.
std::vector<Check> checks_of(const std::string& line) {
  std::vector<Check> checks;
  std::regex check(R"re(\{"id":"([a-z]+)","status":"([a-z]+)","detail":"([^"]*)"\})re");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), check); it != std::sregex_iterator(); ++it) {
    checks.push_back({(*it)[1], (*it)[2], (*it)[3]});
  }
  return checks;
}

// The report must be the whole of stdout: one line, nine checks in order.
std::vector<Check> troubleshoot(const std::string& server, std::optional<std::string> display = std::nullopt) {
  auto r = tandor({"troubleshoot", "--server", server}, std::move(display));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The first newline must be the last character, which means one finished line. Empty output
  // would pass here, as npos equals 0 - 1 in std::size_t, but the next expectation catches it.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  EXPECT_TRUE(r.out.starts_with(R"({"schema":2,"checks":[)")) << r.out;
  auto checks = checks_of(r.out);
  const char* ids[] = {"runtime", "capture", "encoder", "decoder", "audio", "signalling", "stun", "ice", "firewall"};
  EXPECT_EQ(checks.size(), std::size(ids)) << r.out;
  // Bounded by both sizes, so a report with too few checks fails on its count and is not read past
  // its end.
  for (std::size_t i = 0; i < checks.size() && i < std::size(ids); ++i) EXPECT_EQ(checks[i].id, ids[i]);
  return checks;
}

// Shared by a refused connection and an address that is not a URL: the command gives the same
// advice for both.
const std::string kFailed = "Signalling WebSocket handshake failed. Check server URL, connection, DNS or VPN, then retry.";

// Positions follow the id list in `troubleshoot`: 0 is runtime, 5 signalling, 6 stun, 7 ice and 8
// firewall. A check that cannot be made on this system is expected as inconclusive, not as failed.
TEST(TroubleshootCommand, PassesTheRelayCheckAgainstARealRelay) {
  RelayProcess relay;
  ASSERT_NE(relay.port(), 0);
  auto checks = troubleshoot("ws://127.0.0.1:" + std::to_string(relay.port()) + "/ws");
  ASSERT_EQ(checks.size(), 9u);
  EXPECT_EQ(checks[5].status, "pass");
  EXPECT_EQ(checks[5].detail, "WebSocket handshake succeeded; room join and authentication were not tested.");
  EXPECT_EQ(checks[0].status, "pass");
  EXPECT_EQ(checks[6].status, "inconclusive");
  EXPECT_EQ(checks[6].detail, "No STUN server is set, so STUN reachability was not tested.");
  EXPECT_EQ(checks[7].status, "pass") << checks[7].detail;
  EXPECT_EQ(checks[8].status, "inconclusive");
  EXPECT_EQ(checks[8].detail, "This check inspects Windows Firewall, which this system does not have; nothing was inspected.");
}

// Only the capture check, at position 1, is compared. What the signalling check makes of the
// server address does not matter here.
TEST(TroubleshootCommand, TheCaptureCheckAsksTheDisplayForWhatWindowCaptureReadsThrough) {
  const std::string server = "ws://127.0.0.1:" + std::to_string(free_loopback_port()) + "/ws";
  struct Case {
    std::vector<std::string> without;
    std::string status;
    std::string detail;
  };
  // A missing Composite fails the check because window capture cannot do without it; a missing
  // DAMAGE only makes capture slower, so that is inconclusive.
  const Case cases[] = {
      {{}, "pass", "Capture factories and the display's Composite, MIT-SHM and DAMAGE are available; no capture was started."},
      {{"Composite"},
       "fail",
       "The X display lacks Composite, which window capture needs. Use a desktop session whose X server offers them, then "
       "retry."},
      {{"DAMAGE"},
       "inconclusive",
       "The X display lacks DAMAGE: window capture works without it, but reads the whole window for every frame, so "
       "capture will be slower."},
  };
  for (const Case& c : cases) {
    // Each case starts its own X server without the listed extensions and hands its display to the
    // command. The server lives until the end of the loop body, so it outlasts the run.
    x11::testing::Xvfb display(c.without);
    ASSERT_TRUE(display.running()) << "Xvfb did not start";
    auto checks = troubleshoot(server, display.display());
    ASSERT_EQ(checks.size(), 9u);
    EXPECT_EQ(checks[1].status, c.status) << c.detail;
    EXPECT_EQ(checks[1].detail, c.detail);
  }
  // With no display there is nothing to ask about extensions, so the check must stay undecided
  // rather than fail.
  auto headless = troubleshoot(server);
  ASSERT_EQ(headless.size(), 9u);
  EXPECT_EQ(headless[1].status, "inconclusive");
}

TEST(TroubleshootCommand, FailsTheRelayCheckWithoutARelay) {
  uint16_t port = free_loopback_port();
  auto checks = troubleshoot("ws://127.0.0.1:" + std::to_string(port) + "/ws");
  ASSERT_EQ(checks.size(), 9u);
  EXPECT_EQ(checks[5].status, "fail");
  // Refused at once: the "failed" text, not the one the 3 s limit gives.
  EXPECT_EQ(checks[5].detail, kFailed);

  // Without the colon after "http" this is no URL, so no connection can be tried. The command must
  // still print a full report and exit with 0, which `troubleshoot` checks.
  auto not_a_url = troubleshoot("http//nowhere");
  ASSERT_EQ(not_a_url.size(), 9u);
  EXPECT_EQ(not_a_url[5].detail, kFailed);
}

// A web server in front of the relay that passes the request on without its upgrade lines: the
// relay's plain answer says why; a proxy's own page is left out.
TEST(TroubleshootCommand, AnAnswerThatIsNoUpgradeNamesItAndTheProxy) {
  // `answer` is the part of the expected detail that differs. The plain text body is quoted in
  // brackets after the status; of the HTML page only "400 Bad Request" remains.
  struct Case {
    std::string body;
    std::string content_type;
    std::string answer;
  } cases[] = {
      {"Connection header did not include 'upgrade'", "text/plain; charset=utf-8",
       "400 Bad Request (Connection header did not include 'upgrade')"},
      {"<html><body><h1>400 Bad Request</h1></body></html>", "text/html", "400 Bad Request"},
  };
  for (const Case& c : cases) {
    TcpTestServer plain([&](int fd) {
      // The request head is read in full before the answer goes out, as a real web server would
      // do.
      read_http_head(fd);
      write_all(fd, http_response(400, "Bad Request", c.body, c.content_type));
    });
    auto checks = troubleshoot("ws://127.0.0.1:" + std::to_string(plain.port()) + "/ws");
    ASSERT_EQ(checks.size(), 9u);
    EXPECT_EQ(checks[5].status, "fail");
    EXPECT_EQ(checks[5].detail, "The server answered " + c.answer +
                                    " instead of upgrading the connection to a WebSocket; a proxy in front of the "
                                    "relay must pass WebSocket upgrades on.");
  }
}

// The connection itself succeeds here, so the detail must be the time-out text and not kFailed.
TEST(TroubleshootCommand, TimesOutOnAServerThatNeverUpgrades) {
  // Reads the upgrade request and answers nothing until the client gives up.
  TcpTestServer silent([](int fd) {
    char buffer[1024];
    // recv returns 0 once the client closes its end, which ends the loop and lets the handler
    // return.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  });
  auto checks = troubleshoot("ws://127.0.0.1:" + std::to_string(silent.port()) + "/ws");
  ASSERT_EQ(checks.size(), 9u);
  EXPECT_EQ(checks[5].status, "fail");
  EXPECT_EQ(checks[5].detail, "Signalling WebSocket handshake timed out. Check connection, DNS or VPN, then retry.");
  // A single connection shows that the command does not try again after its time-out.
  EXPECT_EQ(silent.connections(), 1);
}

// The test process names itself as the requester. A process id can be reused, so the command also
// wants the start time, which tells this process from a later one with the same id.
TEST(RepairNetworkCommand, PrintsNothingAndAnswersWithItsCode) {
  auto started = engine::firewall::process_start_time(static_cast<uint32_t>(::getpid()));
  ASSERT_TRUE(started);
  std::string me = std::to_string(::getpid());
  struct Case {
    std::vector<std::string> args;
    // An elevated run answers 6 when the requester is absent, has no creation time, or has one
    // that is off by a single unit. With id and time both right it gets past that check and
    // answers 3, the same as a plain run.
    int code;
  } cases[] = {
      {{"repair-network"}, 3},
      {{"repair-network", "--elevated"}, 6},
      {{"repair-network", "--elevated", "--requester", me}, 6},
      {{"repair-network", "--elevated", "--requester", me, "--requester-created", std::to_string(*started + 1)}, 6},
      {{"repair-network", "--elevated", "--requester", me, "--requester-created", std::to_string(*started)}, 3},
  };
  for (const Case& c : cases) {
    auto r = tandor(c.args);
    // The number of arguments (1, 2, 4, 6 and 6) helps to find the failing case.
    EXPECT_EQ(r.exit_code, c.code) << c.args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace tandor::testing
