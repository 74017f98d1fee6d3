// Counting gathered candidates, and the probe itself inside the test's network namespace, where
// the veth addresses give host candidates.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include "common/async/runtime.hpp"
#include "engine/src/network_diagnostics/ice_probe.hpp"

namespace tandor::engine::network_diagnostics {
namespace {

// Every valid candidate is counted by transport, by address family where it has a literal address,
// and by type.
TEST(IceCandidateCounts, CountEachClassOnce) {
  IceCandidateCounts counts;
  const char* seen[] = {
      "candidate:1 1 UDP 2122252543 10.77.0.1 40001 typ host",
      "candidate:2 1 UDP 2122252543 10.77.0.2 40002 typ host",
      "candidate:3 1 TCP 1015023871 10.77.0.1 9 typ host tcptype active",
      "candidate:4 1 UDP 1686052607 203.0.113.7 40003 typ srflx raddr 10.77.0.1 rport 40001",
      "candidate:5 1 UDP 2122252543 0f3b1c2d-aaaa-bbbb-cccc-111122223333.local 40004 typ host",
      "candidate:6 1 UDP 2122252543 fd00::1 40005 typ host",
      "candidate:7 1 UDP 16777215 10.77.0.9 40006 typ relay raddr 10.77.0.1 rport 40001",
      "",
      "a=end-of-candidates",
      "not a candidate",
  };
  for (const char* text : seen) count_candidate(counts, text);
  // An absent candidate must be accepted and change nothing, like the three unusable strings at
  // the end of the list.
  count_candidate(counts, std::nullopt);
  // Seven lines are valid: six UDP and one TCP. The .local name belongs to neither address family,
  // so IPv4 (5) and IPv6 (1) add up to only 6, while the types 5 + 1 + 1 still give 7. A relay or
  // srflx line is classed by its own address, not by its raddr.
  EXPECT_EQ(counts, (IceCandidateCounts{.udp = 6, .tcp = 1, .ipv4 = 5, .ipv6 = 1, .host = 5, .srflx = 1, .prflx = 0,
                                        .relay = 1}));
  EXPECT_EQ(counts.total(), 7u);
}

// The status needs both outcome and counts. A complete run passes with candidates and fails with
// none, while a timeout is inconclusive even with the same four candidates. The detail text leaves
// out prflx and relay, but the total is still printed.
TEST(IceCheck, ReportsTheCountsAndTheirStatus) {
  IceProbeResult complete{IceProbeOutcome::Complete,
                          {.udp = 4, .tcp = 0, .ipv4 = 4, .ipv6 = 0, .host = 3, .srflx = 1, .prflx = 0, .relay = 0}};
  auto check = ice_check_from(complete);
  EXPECT_EQ(check.status, troubleshoot::CheckStatus::Pass);
  EXPECT_EQ(check.detail,
            "outcome=Complete total=4 udp=4 tcp=0 ipv4=4 ipv6=0 host=3 srflx=1; peer connectivity untested.");
  EXPECT_EQ(ice_check_from({IceProbeOutcome::Complete, {}}).status, troubleshoot::CheckStatus::Fail);
  EXPECT_EQ(ice_check_from({IceProbeOutcome::TimedOut, complete.counts}).status, troubleshoot::CheckStatus::Inconclusive);
  EXPECT_EQ(ice_check_from({IceProbeOutcome::Failed, {}}).detail,
            "outcome=Failed total=0 udp=0 tcp=0 ipv4=0 ipv6=0 host=0 srflx=0; peer connectivity untested.");
}

TEST(IceProbe, GathersHostCandidatesInTheTestNamespace) {
  ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  // No STUN server: nothing may be asked outside the namespace.
  ::setenv("TANDOR_STUN_SERVER", "", 1);
  // The environment is set before the runtime exists, so no worker thread of it can read the
  // variable while it changes.
  auto runtime = async::build_async_runtime(2);
  ASSERT_TRUE(runtime);
  IceProbeResult result = runtime->block_on(probe_ice_gathering());
  EXPECT_EQ(result.outcome, IceProbeOutcome::Complete);
  // Host and IPv4 candidates come from the namespace's own interfaces, so this test depends on
  // that setup. A server-reflexive one would need a STUN reply.
  EXPECT_GT(result.counts.host, 0u);
  EXPECT_GT(result.counts.ipv4, 0u);
  EXPECT_EQ(result.counts.srflx, 0u);
  EXPECT_EQ(ice_check_from(result).status, troubleshoot::CheckStatus::Pass);
}

}  // namespace
}  // namespace tandor::engine::network_diagnostics
