/*
 * Runs tables of ICE candidate lines through two filters: worth_offering, which judges a parsed
 * candidate by its kind and address, and hold_back, which compares a candidate line with a list of
 * local networks. Passing the networks in lets the second table use a made-up machine. The last
 * test takes the list from the real interfaces instead and therefore depends on the network
 * namespace the tests run in.
 */
#include "engine/src/webrtc/candidate_reach.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

namespace tandor::engine::webrtc {
namespace {

LocalNetwork network(const char* address, int prefix) {
  LocalNetwork made;
  made.prefix = prefix;
  // inet_pton returns 1 only for text it can read, so a failed IPv4 attempt means IPv6 is tried.
  // IPv4 fills the first 4 bytes and IPv6 fills 16. Text that is neither fails the calling test.
  if (inet_pton(AF_INET, address, made.address.data()) != 1) {
    made.ipv6 = true;
    EXPECT_EQ(inet_pton(AF_INET6, address, made.address.data()), 1) << address;
  }
  return made;
}

TEST(CandidateReach, OffersAllButTcpServerReflexiveAndLinkLocalIpv6) {
  // TCP alone does not rule a candidate out, since TCP host candidates are offered; only its
  // pairing with srflx does. The empty line, which marks the end of candidates, must be offered
  // too.
  const struct {
    const char* line;
    bool offered;
  } cases[] = {
      {"candidate:1 1 UDP 2015363327 192.168.10.2 58218 typ host", true},
      {"candidate:7 1 UDP 1677721855 198.51.100.2 58218 typ srflx raddr 192.168.10.2 rport 58218", true},
      {"candidate:2 1 TCP 1015021823 192.168.10.2 9 typ host tcptype active", true},
      {"candidate:3 1 TCP 1010827519 192.168.10.2 32895 typ host tcptype passive", true},
      {"candidate:9 1 TCP 847249663 198.51.100.2 32895 typ srflx raddr 192.168.10.2 rport 32895 tcptype passive", false},
      {"candidate:8 1 TCP 851443967 198.51.100.2 9 typ srflx raddr 192.168.10.2 rport 9 tcptype active", false},
      {"candidate:4 1 TCP 1015022079 fe80::d03b:8ff:fe43:f1 9 typ host tcptype active", false},
      {"candidate:5 1 UDP 2015363583 2001:db8::5 40000 typ host", true},
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(worth_offering(parse_ice_candidate(c.line)), c.offered) << c.line;
}

// This machine on 192.168.10.0/24, 10.77.0.0/16 and 2001:db8:1::/64.
TEST(CandidateReach, HoldsBackOnlyPrivateHostCandidatesOfOtherNetworks) {
  const std::vector<LocalNetwork> ours{network("192.168.10.2", 24), network("10.77.3.1", 16),
                                       network("2001:db8:1::2", 64)};
  const struct {
    const char* line;
    bool held;
  } cases[] = {
      {"candidate:1 1 UDP 2015363327 192.168.20.2 57249 typ host", true},
      {"a=candidate:1 1 UDP 2015363327 192.168.20.2 57249 typ host", true},
      {"candidate:2 1 TCP 1010827519 172.16.4.4 42399 typ host tcptype passive", true},
      {"candidate:3 1 UDP 2015363327 100.64.1.9 57249 typ host", true},
      {"candidate:1 1 UDP 2015363327 192.168.10.7 57249 typ host", false},
      {"candidate:1 1 UDP 2015363327 10.77.200.1 57249 typ host", false},
      {"candidate:1 1 UDP 2015363327 192.168.11.7 57249 typ host", true},
      {"candidate:7 1 UDP 1677721855 198.51.100.3 57249 typ srflx raddr 192.168.20.2 rport 57249", false},
      {"candidate:7 1 UDP 1677721855 192.168.99.3 57249 typ srflx raddr 10.0.0.2 rport 57249", false},
      {"candidate:5 1 UDP 2015363583 8.8.4.4 40000 typ host", false},
      {"candidate:5 1 UDP 2015363583 fd00:5::1 40000 typ host", true},
      {"candidate:5 1 UDP 2015363583 2001:db8:1::9 40000 typ host", false},
      {"end-of-candidates", false},
      {"candidate:1 1 UDP 2015363327 192.168.20.2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hold_back(c.line, ours), c.held) << c.line;
}

TEST(CandidateReach, FindsTheNetworksOfThisMachine) {
  // The test namespace has a veth pair on 10.77.0.0/24 and loopback, which is left out.
  const std::vector<LocalNetwork> found = local_networks();
  // The entry holds the interface's own address with its prefix length, not the base address of
  // the network.
  EXPECT_NE(std::find(found.begin(), found.end(), network("10.77.0.1", 24)), found.end());
  EXPECT_EQ(std::find(found.begin(), found.end(), network("127.0.0.1", 8)), found.end());
  EXPECT_FALSE(hold_back("candidate:1 1 UDP 2015363327 10.77.0.2 5000 typ host", found));
}

}  // namespace
}  // namespace tandor::engine::webrtc
