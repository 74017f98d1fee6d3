// The four network checks together: all under way at once, their fixed order whatever ends
// first, the skipped ice check, and a firewall inspection that ends without a verdict.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/async/runtime.hpp"
#include "engine/src/network_diagnostics/network_checks.hpp"
#include "engine/src/network_diagnostics/stun_probe.hpp"
#include "engine/src/troubleshoot/local_checks.hpp"
#include "engine/tests/support/udp_responder.hpp"
#include "tests/support/relay_process.hpp"

namespace tandor::engine::network_diagnostics {
namespace {

using troubleshoot::CheckStatus;
using troubleshoot::TroubleshootCheckId;

using namespace std::chrono_literals;

// Runs all four checks to the end and returns them in their fixed order. The STUN setting travels
// through the process environment, so each call overwrites what the previous test left there.
std::array<troubleshoot::TroubleshootCheck, 4> run(std::function<firewall::FirewallVerdict()> inspect,
                                                   std::string stun_server = "", std::uint16_t relay_port = 0) {
  ::setenv("TANDOR_STUN_SERVER", stun_server.c_str(), 1);
  auto runtime = async::build_async_runtime(2);
  EXPECT_TRUE(runtime);
  // Zero stands for no relay: a free loopback port is picked, so the signalling check has an
  // address where no test server was started.
  if (relay_port == 0) relay_port = testing::free_loopback_port();
  std::string server = "ws://127.0.0.1:" + std::to_string(relay_port) + "/ws";
  // With false here the ice check comes back as skipped, which the order test below asserts.
  return runtime->block_on(run_network_checks(*runtime, server, false, std::move(inspect)));
}

// Where the checks meet: each arrives and waits there, a bounded time, until all are there at
// once; one that gives up leaves. Checks that run one after another never meet.
class Meeting {
 public:
  explicit Meeting(std::set<std::string> parties) : parties_(std::move(parties)) {}

  // True when every party was there while this one waited, at most `limit`.
  bool arrive_and_wait(const std::string& who, std::chrono::milliseconds limit) {
    // One mutex guards the sets and the flag; the wait releases it, so the other parties can
    // arrive meanwhile.
    std::unique_lock lock(mutex_);
    present_.insert(who);
    // The flag stays set once all parties are present together, so a waiter that wakes late still
    // succeeds even if another has gone on.
    if (present_ == parties_) complete_ = true;
    changed_.notify_all();
    // The predicate covers spurious wakeups and lets the last party through without waiting. A
    // party that times out removes itself: if "stun" leaves after 600 ms and "signalling" arrives
    // at 700 ms, the set lacks "stun" and the meeting stays incomplete.
    if (!changed_.wait_for(lock, limit, [&] { return complete_; })) {
      present_.erase(who);
      return false;
    }
    met_.insert(who);
    return true;
  }
  std::set<std::string> met() const {
    std::lock_guard lock(mutex_);
    return met_;
  }

 private:
  const std::set<std::string> parties_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> present_;
  bool complete_ = false;
  std::set<std::string> met_;
};

// A relay that takes the connection, waits at the meeting and then hangs up without answering
// the handshake.
class HangingUpRelay {
 public:
  // The thread keeps a reference to the meeting, so the meeting must outlive this object.
  explicit HangingUpRelay(Meeting& meeting) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    // The port was left at zero in the address, so the kernel chose one at bind time; it is read
    // back here for the caller to connect to.
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Started last, when the descriptor and port are set and the socket already listens. A client
    // that connects before the thread runs waits in the backlog.
    thread_ = std::thread([this, &meeting] {
      pollfd ready{fd_, POLLIN, 0};
      // The ten-second bound ends the thread even if no check ever connects.
      if (::poll(&ready, 1, 10000) <= 0) return;
      const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      meeting.arrive_and_wait("signalling", 2s);
      ::close(connection);
    });
  }
  ~HangingUpRelay() {
    ::shutdown(fd_, SHUT_RDWR);
    // The shutdown before this wakes a thread still blocked in poll, so the join need not wait out
    // the ten seconds. The descriptor is closed only after the join, because the thread may still
    // be using it.
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(NetworkChecks, RunAllAtOnce) {
  // Ice is not a party because it is skipped in this run; waiting for it would keep the meeting
  // from completing. The meeting is declared before the relay and the responder, so it is
  // destroyed after them.
  Meeting meeting({"signalling", "stun", "firewall"});
  HangingUpRelay relay(meeting);
  // One attempt's reply wait is 900 ms: a STUN request that met the others is answered in it.
  testing::UdpResponder stun([&](const testing::Bytes& request) -> std::optional<testing::Bytes> {
    // Meeting within 600 ms leaves at least 300 ms of the 900 ms for the reply to arrive. A
    // request that met nobody gets no answer, so the STUN check cannot pass on its account.
    if (!meeting.arrive_and_wait("stun", 600ms)) return std::nullopt;
    return testing::stun_response(request, 0x0020, testing::kStunIpv4Value);
  });
  auto checks = run(
      [&] {
        // The result is ignored here, since the set of parties that met is compared after the run.
        meeting.arrive_and_wait("firewall", 2s);
        return firewall::FirewallVerdict{"No rule blocks Tandor.", false, firewall::FirewallVerdictKind::Clear};
      },
      "stun://127.0.0.1:" + std::to_string(stun.port()), relay.port());
  // Had the checks run one after another, each party would have timed out alone and this set would
  // be empty.
  EXPECT_EQ(meeting.met(), (std::set<std::string>{"signalling", "stun", "firewall"}))
      << "the checks were not all under way at the same time";
  // The failure is expected: the relay closes the connection without a handshake reply. Meeting
  // the others does not make the signalling check pass.
  EXPECT_EQ(checks[0].status, CheckStatus::Fail);
  EXPECT_EQ(checks[0].detail, "Signalling WebSocket handshake failed. Check server URL, connection, DNS or VPN, then retry.");
  EXPECT_EQ(checks[1].status, CheckStatus::Pass);
  EXPECT_EQ(checks[3].status, CheckStatus::Pass);
  EXPECT_EQ(checks[3].detail, "No rule blocks Tandor.");
}

TEST(NetworkChecks, KeepTheirOrderAndReportAFirewallVerdictAsItCame) {
  auto checks = run([] {
    // Slower than every other check: the order of the results stays the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return firewall::FirewallVerdict{"A local rule blocks Tandor on the active network profile.", true,
                                     firewall::FirewallVerdictKind::LocalRule};
  });
  // The firewall result is the last one ready because of its sleep, and the ids must still follow
  // this order and not the order of completion.
  const TroubleshootCheckId order[] = {TroubleshootCheckId::Signalling, TroubleshootCheckId::Stun,
                                       TroubleshootCheckId::Ice, TroubleshootCheckId::Firewall};
  for (std::size_t i = 0; i < checks.size(); ++i) EXPECT_EQ(checks[i].id, order[i]);
  EXPECT_EQ(checks[0].status, CheckStatus::Fail);
  EXPECT_EQ(checks[1].status, CheckStatus::Inconclusive);  // TANDOR_STUN_SERVER is empty: no STUN at all
  EXPECT_EQ(checks[1].detail, "No STUN server is set, so STUN reachability was not tested.");
  EXPECT_EQ(checks[2].status, CheckStatus::Inconclusive);
  EXPECT_EQ(checks[2].detail, troubleshoot::kRuntimeSkipped);
  EXPECT_EQ(checks[3].status, CheckStatus::Fail);
  EXPECT_TRUE(checks[3].repairable);
  // Only the firewall verdict said it was repairable, so the flag must not spread to the other
  // three results.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(checks[i].repairable);
}

TEST(NetworkChecks, NoStunServerIsSaidPlainlyAndAnUnusableOneIsAFault) {
  auto runtime = async::build_async_runtime(1);
  ASSERT_TRUE(runtime);
  struct Case {
    // Holds the three states of the setting: not set, unreadable (an error), and set to some text.
    // The first is merely untested, while an unreadable value and a turn scheme both count as an
    // invalid endpoint.
    Result<std::optional<std::string>> setting;
    CheckStatus status;
    std::string detail;
  };
  const std::string invalid = "Configured STUN endpoint is invalid. Repair or update Tandor, then retry.";
  const Case cases[] = {
      {std::optional<std::string>{}, CheckStatus::Inconclusive, "No STUN server is set, so STUN reachability was not tested."},
      {fail("TANDOR_STUN_SERVER is not valid UTF-8"), CheckStatus::Fail, invalid},
      {std::optional<std::string>{"turn://127.0.0.1:3478"}, CheckStatus::Fail, invalid},
  };
  for (const Case& c : cases) {
    // The cases are const and the check takes its setting by move, so each round hands over a
    // copy.
    Result<std::optional<std::string>> setting = c.setting;
    troubleshoot::TroubleshootCheck check = runtime->block_on(run_stun_check(*runtime, std::move(setting)));
    EXPECT_EQ(check.status, c.status) << c.detail;
    EXPECT_EQ(check.detail, c.detail);
  }
}

TEST(NetworkChecks, AnInspectionWithoutAVerdictIsInconclusive) {
  // The return type is spelled out because a lambda that only throws would be deduced as returning
  // void. The exception must be caught inside the run and turned into a result; its own text does
  // not appear in the detail.
  auto checks = run([]() -> firewall::FirewallVerdict { throw std::runtime_error("inspection broke"); });
  EXPECT_EQ(checks[3].status, CheckStatus::Inconclusive);
  EXPECT_EQ(checks[3].detail, kInspectionFailed);
  EXPECT_FALSE(checks[3].repairable);
}

}  // namespace
}  // namespace tandor::engine::network_diagnostics
