// The real `tandor serve` against clients that guess: share codes over one connection, and
// sign-in attempts from one address. Guessing must cost the guesser, not everyone else.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_discord.hpp"
#include "tests/support/process_figures.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/relay_signalling.hpp"
#include "tests/support/tcp_test_server.hpp"

namespace tandor::relay {
namespace {

using namespace std::chrono_literals;
using testing::RelayProcess;
using testing::TcpTarget;
using testing::WebSocketTestClient;
namespace msg = signal::message;

// Feeds both the relay's setting and the guessing loop, so the two stay in step. The loop's codes
// end in one digit, up to this number, so a value above 9 would lengthen them.
constexpr int kFailedJoinsPerConnection = 3;

// Discord faked, sessions and friends in memory, and `limits` for TANDOR_RELAY_LIMITS.
std::unique_ptr<RelayProcess> signed_in_relay(const testing::FakeDiscord& discord, const std::string& limits) {
  // The callback refers to the fake Discord, which must outlive it, but holds its own copy of the
  // limits.
  return std::make_unique<RelayProcess>([&discord, limits](std::uint16_t port) {
    auto environment = testing::relay_sign_in_environment(discord, port);
    for (const char* name : {"TANDOR_TABLE_ACCOUNT", "TANDOR_TABLE_KEY", "TANDOR_TABLE_NAME"}) environment[name] = "";
    environment["TANDOR_RELAY_LIMITS"] = limits;
    return environment;
  });
}

// One HTTP request on its own connection from `source`: the status and body; status 0 when no
// answer came within `limit`.
std::pair<int, std::string> call(const TcpTarget& relay, const std::string& method, const std::string& target,
                                 const std::string& token = "", const std::string& body = "",
                                 std::chrono::milliseconds limit = 30s) {
  const int fd = testing::open_tcp(relay);
  if (fd < 0) return {0, ""};
  const timeval wait{.tv_sec = static_cast<time_t>(limit.count() / 1000), .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // Asking the relay to close the connection lets the read loop below run to the end of the stream
  // without working out the answer's length.
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!token.empty()) text += "Authorization: Bearer " + token + "\r\n";
  if (!body.empty()) text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  testing::write_all(fd, text + "\r\n" + body);
  std::string all;
  char chunk[4096];
  // Ends on 0, when the relay has closed, and on -1, for an error or the receive time-out;
  // whatever arrived before that is kept.
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) all.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  int status = 0;
  std::sscanf(all.c_str(), "HTTP/1.1 %d", &status);
  const auto split = all.find("\r\n\r\n");
  return {status, split == std::string::npos ? "" : all.substr(split + 4)};
}

// Gives the empty string when the body holds no 64-digit hex revision, so callers must check
// before waiting on it.
std::string revision_in(const std::string& body) {
  std::smatch found;
  if (!std::regex_search(body, found, std::regex(R"re("revision":"([0-9a-f]{64})")re"))) return "";
  return found[1];
}

// Nothing is escaped, so id and name must hold no quotes or backslashes.
std::string user_json(const std::string& id, const std::string& name) {
  return R"({"id":")" + id + R"(","username":")" + name + R"(","global_name":")" + name +
         R"(","avatar":null,"discriminator":"0"})";
}

TEST(FailedJoins, AConnectionIsClosedAfterItsFailedJoins) {
  RelayProcess relay(RelayProcess::Environment{
      {"TANDOR_RELAY_LIMITS", "failed_joins_per_connection=" + std::to_string(kFailedJoinsPerConnection)}});
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  WebSocketTestClient guesser(TcpTarget{.port = relay.port()});
  // With a limit of 3 this guesses AAA-AA2 and AAA-AA3. Both must be answered with an error, which
  // shows that the connection stays usable below the limit.
  for (int i = 1; i < kFailedJoinsPerConnection; ++i) {
    const std::string code = "AAA-AA" + std::to_string(i + 1);
    auto answer = testing::join_room(guesser, code);
    ASSERT_TRUE(answer && std::holds_alternative<msg::Error>(*answer)) << "guess " << i << " went unanswered";
    EXPECT_EQ(std::get<msg::Error>(*answer).message, "no stream with code " + code);
  }
  // The last guess allowed, and one more: by then the relay has ended the connection.
  testing::send_signal(guesser, msg::Join{.code = "AAA-AAA", .watch_roster = false});
  // The answers to these last two joins are not read, since only the end of the connection is
  // checked.
  testing::send_signal(guesser, msg::Join{.code = "AAA-AAB", .watch_roster = false});
  EXPECT_TRUE(guesser.ended_within(3s)) << "the guesser kept its connection";
}

// Opens a connection, makes one failed join, drops it; or, when `hosting`, opens a room and drops it.
void churn(const TcpTarget& relay, bool hosting, std::chrono::milliseconds length) {
  // The deadline is checked only between rounds. With a 40 ms pause in each, 3 s holds at most
  // about 75 rounds, and the last can overrun while it waits for its reply.
  const auto end = std::chrono::steady_clock::now() + length;
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    WebSocketTestClient client(relay);
    if (hosting) {
      (void)testing::host_room(client, 1s);
    } else {
      (void)testing::join_room(client, "ZZZ-ZZ" + std::to_string(i % 10), 1s);
    }
    // A new connection each round keeps every client at one failed join, below the limit of three
    // per connection, so that limit does not cut the guessing short.
    client.drop();
    std::this_thread::sleep_for(40ms);
  }
}

TEST(FailedJoins, FailedJoinsDoNotWakePresenceWaiters) {
  testing::FakeDiscord discord("guess-client", "guess-secret");
  // The address limits are set high because all the churn and all eight sign-ins come from one
  // address; a refusal there would spoil the measurement.
  auto started = signed_in_relay(discord, "failed_joins_per_connection=3,failed_joins_per_address=100000,"
                                          "auth_starts_per_address=1000");
  const RelayProcess& relay = *started;
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  const TcpTarget target{.port = relay.port()};

  // Waiters enough that waking them all costs the relay time it can measure: accounts that each
  // long-poll the presence of many ids.
  constexpr int kAccounts = 8, kPollsPerAccount = 50;
  // The watched ids start at 90000000000000000 and the signed-in accounts at 80000000000000000, so
  // no poll watches an account that signs in here.
  std::string ids = "ids=";
  for (int i = 0; i < 256; ++i) ids += std::to_string(90000000000000000 + i) + ",";
  std::vector<int> waiting;
  for (int a = 0; a < kAccounts; ++a) {
    auto token = testing::browser_sign_in(relay.base(), discord, user_json(std::to_string(80000000000000000 + a), "u"));
    ASSERT_TRUE(token) << token.error();
    // The polls must stay open through the whole measurement: 400 openings 3 ms apart take 1.2 s,
    // settling takes 1 s and the three phases 9 s, at least 11.2 s in all.
    const std::string presence = "/presence?" + ids + "&wait=20";
    // The first request carries no "since" and yields the current revision. The polls then name
    // that revision, so they have nothing new to be told and stay waiting.
    const std::string revision = revision_in(call(target, "GET", presence, *token).second);
    ASSERT_FALSE(revision.empty());
    const std::string request = "GET " + presence + "&since=" + revision + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                "Authorization: Bearer " + *token + "\r\n\r\n";
    for (int p = 0; p < kPollsPerAccount; ++p) {
      // The sockets stay open and unread. As each request asks for the connection to be closed, an
      // answered poll shows up as an ended peer.
      waiting.push_back(testing::open_tcp(target));
      testing::write_all(waiting.back(), request);
      std::this_thread::sleep_for(3ms);  // one at a time through the shared admission permits
    }
  }
  std::this_thread::sleep_for(1s);
  // This count is the baseline for the last check. Of 400 polls, fewer than 200 may have ended by
  // now, or too few would be left to wake.
  const std::size_t answered_early = testing::count_peer_ends(waiting, 10ms);
  ASSERT_LT(answered_early, waiting.size() / 2) << "most long polls did not wait";

  // Reads the relay's own process time before and after, so the cost of the test's clients is left
  // out. The figure covers the whole process, so the phases must run one after another.
  const auto cpu_during = [&](auto work) {
    const double before = testing::cpu_seconds(relay.pid());
    work();
    return testing::cpu_seconds(relay.pid()) - before;
  };
  // The idle cost is taken off both later figures, leaving what the joins and the rooms add.
  const double quiet = cpu_during([] { std::this_thread::sleep_for(3s); });
  const double guessing = cpu_during([&] { churn(target, false, 3s); });
  const double hosting = cpu_during([&] { churn(target, true, 3s); });
  std::printf("relay CPU over 3 s with %zu waiters: quiet %.3f s, failed joins %.3f s, rooms opening %.3f s\n",
              waiting.size() - answered_early, quiet, guessing, hosting);
  // Opening rooms does wake every waiter; failed joins, at the same pace, must not.
  ASSERT_GT(hosting - quiet, 0.1) << "waking the waiters costs too little here to tell";
  // If quiet took 0.05 s and rooms 0.65 s, the rooms added 0.60 s, and failed joins may add less
  // than 0.20 s.
  EXPECT_LT(guessing - quiet, (hosting - quiet) / 3) << "failed joins cost like waking every presence waiter";
  // Counted after the rooms phase too, so it also requires that waiters woken by unrelated rooms
  // go back to waiting without an answer.
  EXPECT_EQ(testing::count_peer_ends(waiting, 10ms), answered_early) << "a waiter was answered by a failed join";
  for (int fd : waiting) ::close(fd);
}

TEST(SignInStarts, OneAddressCannotHoldSignInClosedForOthers) {
  constexpr int kBudget = 30;
  testing::FakeDiscord discord("starts-client", "starts-secret");
  auto started = signed_in_relay(discord, "auth_starts_per_address=" + std::to_string(kBudget));
  const RelayProcess& relay = *started;
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  // Binds the client to the given loopback address, so one machine can act as many clients.
  // Returns the attempt's state, or the empty string when the start was refused. The answer is
  // kept in a local because the match points into its text.
  const auto start_from = [&](const std::string& source) {
    auto answer = call(TcpTarget{.port = relay.port(), .source = source}, "GET", "/auth/start");
    std::smatch state;
    const bool begun = answer.first == 200 && std::regex_search(answer.second, state, std::regex(R"re("state":"(\w+)")re"));
    return begun ? state[1].str() : std::string();
  };
  // Polls from the default source address, whichever address began the attempt.
  const auto poll = [&](const std::string& state) {
    return call(TcpTarget{.port = relay.port()}, "GET", "/auth/poll?state=" + state).second;
  };

  std::string first_state;
  int begun = 0;
  // Far more starts than the budget of 30; refused ones are skipped, and the first accepted state
  // is kept as the oldest attempt.
  for (int i = 0; i < 1100; ++i) {
    const std::string state = start_from("127.0.0.1");
    if (state.empty()) continue;
    if (first_state.empty()) first_state = state;
    ++begun;
  }
  EXPECT_LE(begun, kBudget) << "one address began more attempts than its budget";
  ASSERT_FALSE(first_state.empty()) << "the first attempt was refused";

  // Many addresses within their budgets fill the attempt table; the oldest waiting attempts make room.
  int refused = 0;
  for (int a = 1; a <= 40; ++a) {
    for (int i = 0; i < kBudget; ++i) refused += start_from("127.0.1." + std::to_string(a)).empty() ? 1 : 0;
  }
  EXPECT_EQ(refused, 0) << "attempts within their addresses' budgets were refused";
  // This address has made no start so far, so only a full table or a limit shared between
  // addresses could refuse it.
  const std::string fresh = start_from("127.0.0.2");
  ASSERT_FALSE(fresh.empty()) << "a second address got no sign-in attempt";
  // The newest attempt must still be waiting while the oldest is forgotten, which shows that room
  // was made from the old end.
  EXPECT_EQ(poll(fresh), R"({"status":"waiting"})");
  EXPECT_EQ(poll(first_state), R"({"status":"unknown"})") << "the oldest waiting attempt did not make room";
}

}  // namespace
}  // namespace tandor::relay
