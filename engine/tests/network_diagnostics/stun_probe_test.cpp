// The STUN probe against a responder of the test's own on 127.0.0.1 (and once against coturn):
// which answers count as a reachable server, and what each failure reports.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "common/async/runtime.hpp"
#include "engine/src/network_diagnostics/stun_message.hpp"
#include "engine/src/network_diagnostics/stun_probe.hpp"
#include "engine/tests/support/udp_responder.hpp"
#include "tests/support/relay_process.hpp"

namespace tandor::engine::network_diagnostics {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::UdpResponder;

// `claimed` stays empty in all rows but one, which passes 64 with an 8-byte value so that the
// length announced in the message disagrees with the bytes sent.
Bytes response(const Bytes& request, uint16_t type, Bytes value, std::optional<uint16_t> claimed = std::nullopt) {
  return testing::stun_response(request, type, std::move(value), claimed);
}

const Bytes& kIpv4Value = testing::kStunIpv4Value;
// The second byte, 0x02, is STUN's family code for IPv6; 4 leading bytes and a 16-byte address
// make 20 in all.
const Bytes kIpv6Value{0x00, 0x02, 0x12, 0x34, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Short waits: the attempts and their rules stay the same.
constexpr StunProbeTiming kQuick{.attempts = 3, .reply_wait = 150ms, .send_timeout = 250ms,
                                 .overall_deadline = 3000ms, .lookup_limit = 900ms};

// Each call builds its own runtime and blocks the test's thread until the outcome is in, so a
// responder's counters can be read as soon as it returns.
StunProbeOutcome probe(uint16_t port, StunProbeTiming timing = kQuick, std::string host = "127.0.0.1",
                       HostLookup lookup = system_host_lookup) {
  auto runtime = async::build_async_runtime(2);
  EXPECT_TRUE(runtime);
  return runtime->block_on(probe_stun(*runtime, std::move(host), port, timing, std::move(lookup)));
}

using Addresses = std::vector<boost::asio::ip::address_v4>;

// A row's request count tells whether the probe stopped or went on. A reply that counts ends it
// after 1 request; a bad reply does not end it but uses up an attempt, so those rows reach the 3
// attempts of kQuick, just as silence does.
TEST(StunProbe, JudgesEachReplyOfTheResponder) {
  struct Case {
    const char* what;
    UdpResponder::Answer answer;
    StunProbeOutcome outcome;
    int requests;
  } cases[] = {
      {"XOR-MAPPED-ADDRESS, IPv4", [](const Bytes& r) { return response(r, 0x0020, kIpv4Value); },
       StunProbeOutcome::Reachable, 1},
      {"MAPPED-ADDRESS alone", [](const Bytes& r) { return response(r, 0x0001, kIpv4Value); },
       StunProbeOutcome::Reachable, 1},
      {"another transaction id",
       [](const Bytes& r) {
         Bytes reply = response(r, 0x0020, kIpv4Value);
         // A STUN header is 20 bytes with the transaction id in bytes 8 to 19, so this flips the
         // id's last byte and leaves the rest of the reply valid.
         reply[19] ^= 0xFF;
         return reply;
       },
       StunProbeOutcome::InvalidReplies, 3},
      {"IPv6 family", [](const Bytes& r) { return response(r, 0x0020, kIpv6Value); }, StunProbeOutcome::InvalidReplies, 3},
      {"19 bytes",
       [](const Bytes& r) {
         Bytes reply = response(r, 0x0020, kIpv4Value);
         // One byte short of the 20-byte STUN header.
         reply.resize(19);
         return reply;
       },
       StunProbeOutcome::InvalidReplies, 3},
      {"length beyond the datagram", [](const Bytes& r) { return response(r, 0x0020, kIpv4Value, 64); },
       StunProbeOutcome::InvalidReplies, 3},
      {"attribute running past the message",
       [](const Bytes& r) {
         Bytes reply = response(r, 0x0020, kIpv4Value);
         // The first attribute starts at byte 20 with two bytes of type and two of length, so byte
         // 23 is the low byte of that length.
         reply[23] = 40;  // the value claims 40 bytes, 8 are there
         return reply;
       },
       StunProbeOutcome::InvalidReplies, 3},
      {"no reply", [](const Bytes&) { return std::optional<Bytes>(); }, StunProbeOutcome::NoResponse, 3},
  };
  for (auto& c : cases) {
    // A new responder for each row starts its request count afresh.
    UdpResponder responder(c.answer);
    EXPECT_EQ(probe(responder.port()), c.outcome) << c.what;
    EXPECT_EQ(responder.requests(), c.requests) << c.what;
  }
}

TEST(StunProbe, ReportsLookupsAndSocketsThatFail) {
  // Nobody listens: loopback answers with port unreachable, which the connected socket reports.
  uint16_t closed = 0;
  {
    // The responder lives only for this block: it yields a port number that has just been in use,
    // and nobody holds it once the block ends.
    UdpResponder gone([](const Bytes&) { return std::optional<Bytes>(); });
    closed = gone.port();
  }
  EXPECT_EQ(probe(closed), StunProbeOutcome::SocketFailed);
  EXPECT_EQ(probe(3478, kQuick, "::1"), StunProbeOutcome::NoIpv4Address);
  // The .invalid domain is reserved and never resolves, so the result does not hang on what names
  // the network knows.
  EXPECT_EQ(probe(3478, kQuick, "no-such-host.invalid"), StunProbeOutcome::DnsFailed);
}

// Three attempts over two silent addresses go first, second, first, which gives the counts 2 and
// 1.
TEST(StunProbe, TriesTheResolvedAddressesInTurn) {
  auto silent = [](const Bytes&) { return std::optional<Bytes>(); };
  UdpResponder first(silent, "127.0.0.1");
  // The probe takes one port for all addresses, so the second responder has to bind the first
  // one's port on another loopback address.
  UdpResponder second(silent, "127.0.0.2", first.port());
  HostLookup two = [](const std::string&) -> std::optional<Addresses> {
    return Addresses{boost::asio::ip::make_address_v4("127.0.0.1"), boost::asio::ip::make_address_v4("127.0.0.2")};
  };
  EXPECT_EQ(probe(first.port(), kQuick, "stun.test", two), StunProbeOutcome::NoResponse);
  EXPECT_EQ(first.requests(), 2);
  EXPECT_EQ(second.requests(), 1);
}

TEST(StunProbe, TellsLookupFailuresApart) {
  HostLookup slow = [](const std::string&) -> std::optional<Addresses> {
    // Longer than the 100 ms limit set below but within kQuick's 900 ms, so the limit must be
    // shortened for this lookup to time out.
    std::this_thread::sleep_for(500ms);
    return Addresses{boost::asio::ip::make_address_v4("127.0.0.1")};
  };
  StunProbeTiming short_lookup = kQuick;
  short_lookup.lookup_limit = 100ms;
  EXPECT_EQ(probe(3478, short_lookup, "stun.test", slow), StunProbeOutcome::DnsTimedOut);
  HostLookup failing = [](const std::string&) -> std::optional<Addresses> { return std::nullopt; };
  EXPECT_EQ(probe(3478, kQuick, "stun.test", failing), StunProbeOutcome::DnsFailed);
  // An empty list is a lookup that worked and found no IPv4 address; nullopt above is one that
  // failed. The probe must keep the two apart.
  HostLookup ipv6_only = [](const std::string&) -> std::optional<Addresses> { return Addresses{}; };
  EXPECT_EQ(probe(3478, kQuick, "stun.test", ipv6_only), StunProbeOutcome::NoIpv4Address);
}

TEST(StunProbe, ReachesCoturn) {
  uint16_t port = testing::free_loopback_port();
  std::string port_text = std::to_string(port);
  std::vector<std::string> args{"/usr/bin/turnserver", "-n",        "-S",          "-z",      "--no-cli",
                                "--no-tls",           "--no-dtls", "-L",          "127.0.0.1", "-p",
                                port_text,            "--log-file=stdout", "--simple-log"};
  // argv points into the strings of `args`, which must stay unchanged until the spawn, and
  // posix_spawn needs the null at its end.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // A failed spawn ends the test here, so the kill and the wait below run only with the pid of a
  // real child.
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // coturn takes a moment to bind; each probe is a few seconds at most.
  StunProbeOutcome outcome = StunProbeOutcome::NoResponse;
  // Stops at the first Reachable; otherwise it gives up after 20 probes, with the probe's default
  // timing instead of kQuick.
  for (int i = 0; i < 20 && outcome != StunProbeOutcome::Reachable; ++i) {
    outcome = probe(port, StunProbeTiming{});
    if (outcome != StunProbeOutcome::Reachable) std::this_thread::sleep_for(100ms);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // Checked only after the server has been stopped and reaped, so a failure leaves no process
  // behind.
  EXPECT_EQ(outcome, StunProbeOutcome::Reachable);
}

TEST(StunCheck, GivesEachOutcomeItsStatus) {
  using troubleshoot::CheckStatus;
  EXPECT_EQ(stun_check_from(StunProbeOutcome::Reachable).status, CheckStatus::Pass);
  EXPECT_EQ(stun_check_from(StunProbeOutcome::NoIpv4Address).status, CheckStatus::Inconclusive);
  EXPECT_EQ(stun_check_from(StunProbeOutcome::NoResponse).status, CheckStatus::Inconclusive);
  // Silence and a missing IPv4 address leave the check open; these four outcomes fail it.
  for (auto failing : {StunProbeOutcome::DnsTimedOut, StunProbeOutcome::DnsFailed, StunProbeOutcome::SocketFailed,
                       StunProbeOutcome::InvalidReplies}) {
    EXPECT_EQ(stun_check_from(failing).status, CheckStatus::Fail);
  }
}

// Splitting at the last colon keeps an IPv6 literal whole, brackets included. The port may carry a
// plus sign and may be 0.
TEST(StunEndpoint, SplitsAtTheLastColon) {
  EXPECT_EQ(parse_stun_endpoint("stun://127.0.0.1:3478"), (StunEndpoint{"127.0.0.1", 3478}));
  EXPECT_EQ(parse_stun_endpoint("stun://[::1]:+19302"), (StunEndpoint{"[::1]", 19302}));
  EXPECT_EQ(parse_stun_endpoint("stun://host:0"), (StunEndpoint{"host", 0}));
  // In turn: no port, no host, a port one above the 16-bit limit, an empty port, trailing letters
  // and another scheme.
  for (const char* bad : {"stun://host", "stun://:3478", "stun://host:65536", "stun://host:", "stun://host:34a",
                          "turn://host:3478"}) {
    EXPECT_EQ(parse_stun_endpoint(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace tandor::engine::network_diagnostics
