// The presence worker against a loopback server that answers as scripted, for what the relay
// never sends: exact request bytes, oversized and failing answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/support/tcp_test_server.hpp"
#include "tray/tests/presence/scripted_server.hpp"
#include "tray/src/presence/presence_state.hpp"

namespace tandor::tray::presence {
namespace {

using namespace std::chrono_literals;

using testing::ScriptedServer;

// Runs one worker to its end and gives what it sent.
std::optional<PresencePollOutcome> poll_once(const std::string& url, std::vector<std::string> ids,
                                             std::optional<std::string> since, std::string token = "tok") {
  // A new slot for each call, so that no call can be held up or stopped through another's.
  auto slot = std::make_shared<StoppableHttpSlot>();
  auto worker = start_presence_worker(PresencePollRequest{url, std::move(token), std::move(ids), std::move(since), slot});
  // The outcome is taken only after the thread has ended, so an empty result means that the worker
  // left none, not that it was still busy.
  worker.thread->join();
  return worker.results.try_take();
}

// Turns a missing outcome and a snapshot alike into "(no failure)", so a search for an error text
// fails with a readable message instead of throwing from std::get.
std::string failure_text(const std::optional<PresencePollOutcome>& outcome) {
  if (!outcome || !std::holds_alternative<PresenceError>(*outcome)) return "(no failure)";
  return session_expired_text(std::get<PresenceError>(*outcome));
}

TEST(PresencePoll, SendsTheExactQueryAndHeaders) {
  ScriptedServer server(testing::http_response(200, "OK", R"({"friends":[],"revision":null})"));
  auto outcome = poll_once(server.url("/presence"), {"1", "2"}, std::nullopt);
  ASSERT_TRUE(outcome && std::holds_alternative<Snapshot>(*outcome)) << failure_text(outcome);
  poll_once(server.url("/presence"), {"1", "2"}, "");
  poll_once(server.url("/presence"), {"a b", "ü"}, std::string(64, 'f'));
  poll_once(server.url("/presence"), {}, std::nullopt);
  const auto heads = server.requests();
  ASSERT_EQ(heads.size(), 4u);
  // The ids go out as one value joined by commas, and the commas themselves are encoded: 1 and 2
  // become 1%2C2.
  EXPECT_EQ(testing::request_target(heads[0]), "/presence?ids=1%2C2&wait=20&watching=true");
  EXPECT_EQ(testing::request_target(heads[1]), "/presence?ids=1%2C2&wait=20&watching=true");
  // Form encoding: a space becomes a plus sign and ü its two UTF-8 bytes, %C3%BC. The since
  // parameter comes last.
  EXPECT_EQ(testing::request_target(heads[2]),
            "/presence?ids=a+b%2C%C3%BC&wait=20&watching=true&since=" + std::string(64, 'f'));
  // Without ids the parameter is still sent, with nothing after the equals sign.
  EXPECT_EQ(testing::request_target(heads[3]), "/presence?ids=&wait=20&watching=true");
  EXPECT_NE(heads[0].find("\r\nAuthorization: Bearer tok\r\n"), std::string::npos) << heads[0];
  EXPECT_NE(heads[0].find("\r\nUser-Agent: tandor/1.5.2\r\n"), std::string::npos) << heads[0];
}

// Linux lists each thread of the process as a folder under /proc/self/task, with its name in comm.
// The kernel keeps at most 15 characters of a name, and "tandor-presence" is exactly 15, so it can
// be compared whole.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

TEST(PresencePoll, TheRuntimeKeepsOneNamedThreadForEveryPoll) {
  ScriptedServer server(testing::http_response(200, "OK", R"({"friends":[]})"));
  auto slot = std::make_shared<StoppableHttpSlot>();
  auto count = [] {
    const auto names = thread_names();
    return std::count(names.begin(), names.end(), "tandor-presence");
  };
  const auto before = count();
  // The second round is the one that tells: a runtime built anew for each poll and left standing
  // would give before + 2, and one torn down after its poll would give before.
  for (int i = 0; i < 2; ++i) {
    auto worker = start_presence_worker(PresencePollRequest{server.url("/presence"), "tok", {"1"}, std::nullopt, slot});
    worker.thread->join();
    ASSERT_TRUE(worker.results.try_take());
    EXPECT_EQ(count(), before + 1) << "the runtime's thread is built once and stays between polls";
  }
}

TEST(PresencePoll, TwoWorkersNeverPollAtOnce) {
  std::atomic<int> open{0};
  std::atomic<int> most{0};
  testing::TcpTestServer server([&](int fd) {
    testing::read_http_head(fd);
    // Counts the requests being answered at this moment and keeps the highest count seen.
    most = std::max(most.load(), ++open);
    // Holds the request open long enough for a second worker to arrive if nothing kept it back.
    std::this_thread::sleep_for(100ms);
    // Lowered before the answer leaves, so a worker that starts as soon as the other has its
    // answer is not counted as overlapping.
    --open;
    testing::write_all(fd, testing::http_response(200, "OK", R"({"friends":[]})"));
  });
  auto slot = std::make_shared<StoppableHttpSlot>();
  // Both workers get a copy of this request and so share one slot.
  const PresencePollRequest request{"http://127.0.0.1:" + std::to_string(server.port()) + "/presence", "tok", {"1"},
                                    std::nullopt, slot};
  auto first = start_presence_worker(request);
  auto second = start_presence_worker(request);
  first.thread->join();
  second.thread->join();
  EXPECT_TRUE(first.results.try_take());
  EXPECT_TRUE(second.results.try_take());
  EXPECT_EQ(most.load(), 1);
}

TEST(PresencePoll, MapsEveryKindOfAnswer) {
  // {"friends":[]} is 14 bytes long, so the padding brings the body to exactly
  // kPresenceReplyLimit. Trailing spaces are valid in JSON, so size alone decides: this body is
  // read, and one more space makes it too large.
  const std::string limit_body = R"({"friends":[]})" + std::string(kPresenceReplyLimit - 14, ' ');
  struct Case {
    std::string answer;
    std::string failure;  // empty: a snapshot
  };
  // A 401 gives the session text whatever its body holds, while other failing statuses are named
  // by number. A 204 is no failing status, so its missing body reaches the JSON reader and fails
  // there.
  const std::vector<Case> cases = {
      {testing::http_response(401, "Unauthorized", "not json at all"), kSessionExpiredText},
      {testing::http_response(403, "Forbidden", "{}"), "HTTP status 403 Forbidden"},
      {testing::http_response(503, "Service Unavailable", ""), "HTTP status 503 Service Unavailable"},
      {testing::http_response(204, "No Content", ""), "EOF while parsing"},
      {testing::http_response(200, "OK", limit_body), ""},
      {testing::http_response(200, "OK", limit_body + " "), "presence response is too large"},
      // No length declared: the cap holds as the body arrives.
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + limit_body + " ", "presence response is too large"},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.answer);
    auto outcome = poll_once(server.url("/presence"), {"1"}, std::nullopt);
    ASSERT_TRUE(outcome) << c.answer.substr(0, 40);
    if (c.failure.empty()) {
      EXPECT_TRUE(std::holds_alternative<Snapshot>(*outcome)) << failure_text(outcome);
    } else {
      // Looks for a part of the text only, since the full message may carry more around it.
      EXPECT_NE(failure_text(outcome).find(c.failure), std::string::npos) << failure_text(outcome);
    }
  }
}

TEST(PresencePoll, RefusesToSendTheTokenInTheClearOrBroken) {
  testing::TcpTestServer server([](int) {}, "10.77.0.2");
  const std::string remote = "http://10.77.0.2:" + std::to_string(server.port()) + "/presence";
  EXPECT_NE(failure_text(poll_once(remote, {"1"}, std::nullopt)).find("only over TLS or to a loopback host"),
            std::string::npos);
  // The refusal has to come before connecting, not just before the header is written.
  EXPECT_EQ(server.connections(), 0);

  ScriptedServer local(testing::http_response(200, "OK", R"({"friends":[]})"));
  // This host is loopback, so plain HTTP is allowed and only the token is at fault: its line break
  // would end the Authorization header and begin another.
  EXPECT_NE(failure_text(poll_once(local.url("/presence"), {"1"}, std::nullopt, "a\r\nX-Evil: 1")).find("header"),
            std::string::npos);
  EXPECT_TRUE(local.requests().empty());
}

TEST(PresencePoll, AStoppedOrCancelledRunSendsNothing) {
  auto slot = std::make_shared<StoppableHttpSlot>();
  ScriptedServer server(testing::http_response(200, "OK", R"({"friends":[]})"));
  PresencePollRequest request{server.url("/presence"), "tok", {"1"}, std::nullopt, slot};

  // Two ways to end a run: the first worker has only its cancel flag set, the second goes through
  // request_worker_stop.
  auto cancelled = start_presence_worker(request);
  cancelled.cancel->store(true);
  cancelled.thread->join();
  auto stopped = start_presence_worker(request);
  request_worker_stop(stopped);
  stopped.thread->join();
  // Neither run leaves an outcome, not even an error, so a reader of the results sees nothing from
  // a poll that was given up.
  EXPECT_FALSE(cancelled.results.try_take());
  EXPECT_FALSE(stopped.results.try_take());
}

TEST(PresenceState, RestartStopsThePollAndRetiresIt) {
  // This clock moves only when told to, so the times below can be compared for equality.
  ManualClock clock;
  PresenceState state;
  state.since = "abc";
  // Set 15 s ahead so that the check on next_poll shows the restart pulling it back to now.
  state.next_poll = clock.monotonic_now() + 15s;
  // Reads the request and then keeps silent for 3 s, so no answer can complete the poll before the
  // restart.
  testing::TcpTestServer silent([](int fd) {
    testing::read_http_head(fd);
    std::this_thread::sleep_for(3s);
  });
  // Uses the state's own slot, through which the restart can reach this request.
  state.worker = start_presence_worker(
      PresencePollRequest{"http://127.0.0.1:" + std::to_string(silent.port()) + "/presence", "tok", {"1"}, std::nullopt,
                          state.http});
  restart_presence_poll(state, clock);
  EXPECT_FALSE(state.since);
  EXPECT_FALSE(state.worker);
  // The worker is moved aside rather than joined, so the restart need not wait for its thread. It
  // stays owned here, already cancelled and stamped with the time of the stop.
  ASSERT_TRUE(state.retiring);
  EXPECT_TRUE(state.retiring->cancelled());
  EXPECT_EQ(state.retiring->stop_requested_at, clock.monotonic_now());
  EXPECT_EQ(state.next_poll, clock.monotonic_now());
  // Joined before state goes away, and before looking for an outcome, so that a late one would be
  // caught.
  state.retiring->thread->join();
  EXPECT_FALSE(state.retiring->results.try_take());
}

}  // namespace
}  // namespace tandor::tray::presence
