/*
 * Checks how ICE candidate lines, bare addresses and GStreamer candidate statistics are reduced to
 * a class of transport, family, type and scope. A line parses to one of three results: a class,
 * the end marker or invalid. Address classification is also tested alone, since it decides family
 * and scope for lines and statistics alike. Unrecognised words give Unknown, while a broken line
 * structure or number makes the whole line invalid.
 */
#include "engine/src/media/ice_candidate.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tandor::engine {
namespace {

using T = CandidateTransport;
using F = CandidateFamily;
using Y = CandidateType;
using S = CandidateScope;

// The expected class is wrapped in a ParsedCandidate for the comparison, so a line that parses to
// the end marker or to invalid fails the test too.
struct LineCase {
  const char* line;
  CandidateClass expected;
};

TEST(IceCandidateLine, ClassifiesWellFormedLines) {
  const LineCase cases[] = {
      {"a=candidate:1 1 UDP 2122260223 192.168.1.20 54400 typ host", {T::Udp, F::Ipv4, Y::Host, S::Private}},
      {"candidate:2 1 udp 1686052607 203.0.113.7 61000 typ srflx raddr 192.168.1.20 rport 54400 generation 0",
       {T::Udp, F::Ipv4, Y::Srflx, S::Unknown}},
      {"candidate:3 1 tcp 1518280447 fe80::1 9 typ host tcptype active", {T::Tcp, F::Ipv6, Y::Host, S::LinkLocal}},
      {"candidate:4 1 udp 2122260223 3f1c9a2e-77b0-4c1e-9d1a-5c0e2b1a9f00.local 50000 typ host",
       {T::Udp, F::Mdns, Y::Host, S::Unknown}},
      {"candidate:5 1 udp 41885439 100.72.3.4 3478 typ relay", {T::Udp, F::Ipv4, Y::Relay, S::Shared}},
      {"candidate:6 1 udp 1845501695 ::ffff:10.1.2.3 40000 typ prflx", {T::Udp, F::Ipv6, Y::Prflx, S::Private}},
      {"candidate:7 +1 udp +100 [2a01::5] +9 TYP HOST", {T::Udp, F::Ipv6, Y::Host, S::Public}},
      {"candidate:8 1 sctp 100 8.8.8.8 9 typ weird", {T::Unknown, F::Ipv4, Y::Unknown, S::Public}},
      {"  candidate:9\t1  udp 100 example.org 9 typ host  ", {T::Udp, F::Unknown, Y::Host, S::Unknown}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_ice_candidate(c.line), ParsedCandidate(c.expected));
  }
}

TEST(IceCandidateLine, RejectsMalformedLines) {
  // Unlike "TYP", the leading "candidate:" and "a=" are case-sensitive. Numbers must be plain
  // decimal digits, so a lone plus sign and 1e2 fail.
  const char* cases[] = {
      "candidate:1 0 udp 100 10.0.0.1 9 typ host",        // component 0
      "candidate:1 1 udp 0 10.0.0.1 9 typ host",          // priority 0
      "candidate:1 1 udp 100 10.0.0.1 0 typ host",        // port 0
      "candidate:1 1 udp 100 10.0.0.1 65536 typ host",    // port beyond 16 bits
      "candidate:1 4294967296 udp 100 10.0.0.1 9 typ host",  // component beyond 32 bits
      "candidate:1 1 udp 100 10.0.0.1 -9 typ host",
      "candidate:1 1 udp 100 10.0.0.1 + typ host",
      "candidate:1 1 udp 1e2 10.0.0.1 9 typ host",
      "candidate:1 1 udp 100 10.0.0.1 9 type host",       // keyword
      "candidate:1 1 udp 100 10.0.0.1 9 typ",             // seven fields
      "Candidate:1 1 udp 100 10.0.0.1 9 typ host",
      "A=end-of-candidates",
      "m=video 9 UDP/TLS/RTP/SAVPF 96",
  };
  for (const char* line : cases) {
    EXPECT_EQ(parse_ice_candidate(line), ParsedCandidate(InvalidCandidate{})) << line;
  }
  // An unknown type word would only give Unknown, as "weird" does above; it is the byte 0xff,
  // which is not valid UTF-8, that makes this line invalid.
  EXPECT_EQ(parse_ice_candidate(std::string("candidate:1 1 udp 100 10.0.0.1 9 typ \xff")),
            ParsedCandidate(InvalidCandidate{}));
}

TEST(IceCandidateLine, RecognisesTheEndMarker) {
  // A blank line counts as the end marker, and surrounding white space is ignored.
  for (const char* line : {"", "   \t\n", "end-of-candidates", "a=end-of-candidates", " a=end-of-candidates\r\n"}) {
    EXPECT_EQ(parse_ice_candidate(line), ParsedCandidate(EndOfCandidates{})) << '"' << line << '"';
  }
  // Neither result carries a class, so both are shown as the default one.
  EXPECT_EQ(shown_class(EndOfCandidates{}), CandidateClass{});
  EXPECT_EQ(shown_class(InvalidCandidate{}), CandidateClass{});
}

TEST(IceCandidateLine, LengthLimitCountsTrailingWhiteSpace) {
  std::string line = "candidate:1 1 udp 100 10.0.0.1 9 typ host";
  // The line has 41 characters, so 8151 spaces bring it to the limit of 8192. One more space is
  // refused, which shows that the length is taken before trimming.
  std::string at_limit = line + std::string(8192 - line.size(), ' ');
  EXPECT_TRUE(std::holds_alternative<CandidateClass>(parse_ice_candidate(at_limit)));
  EXPECT_EQ(parse_ice_candidate(at_limit + " "), ParsedCandidate(InvalidCandidate{}));
}

TEST(IceCandidateLine, GivesTheAddressOfCandidatesOnly) {
  EXPECT_EQ(candidate_address("a=candidate:1 1 UDP 2015363327 192.168.20.2 57249 typ host"), "192.168.20.2");
  EXPECT_EQ(candidate_address("candidate:5 1 UDP 2015363583 [2001:db8::5] 40000 typ host"), "2001:db8::5");
  // The address itself is fine here, but port 0 makes the line invalid, and an invalid line gives
  // no address.
  EXPECT_EQ(candidate_address("candidate:1 1 UDP 2015363327 192.168.20.2 0 typ host"), std::nullopt);
  EXPECT_EQ(candidate_address("candidate:1 1 UDP 2015363327 192.168.20.2"), std::nullopt);
  EXPECT_EQ(candidate_address("end-of-candidates"), std::nullopt);
}

TEST(CandidateAddress, ClassifiesFamilyAndScope) {
  const std::pair<const char*, AddressClass> cases[] = {
      {"2001:db8::5", {F::Ipv6, S::Unknown}},
      {"[2001:db8::5]", {F::Ipv6, S::Unknown}},
      {"2a01::5", {F::Ipv6, S::Public}},
      {"fd12::1", {F::Ipv6, S::Private}},
      {"fe80::1%3", {F::Unknown, S::Unknown}},
      {"::", {F::Ipv6, S::Unknown}},
      {"::1", {F::Ipv6, S::Loopback}},
      {"ff02::1", {F::Ipv6, S::Unknown}},
      {"febf::1", {F::Ipv6, S::LinkLocal}},
      {"fec0::1", {F::Ipv6, S::Public}},
      {"::ffff:8.8.8.8", {F::Ipv6, S::Public}},
      {"::ffff:127.0.0.1", {F::Ipv6, S::Loopback}},
      {"64:ff9b::1.2.3.4", {F::Ipv6, S::Public}},
      {" 10.0.0.1 ", {F::Ipv4, S::Private}},
      {"HOST.LOCAL", {F::Mdns, S::Unknown}},
      {"10.0.0", {F::Unknown, S::Unknown}},
      {"010.0.0.1", {F::Unknown, S::Unknown}},
      {"", {F::Unknown, S::Unknown}},
      {"[]", {F::Unknown, S::Unknown}},
  };
  for (const auto& [address, expected] : cases) {
    EXPECT_EQ(classify_address(address), expected) << address;
  }
}

TEST(CandidateAddress, Ipv4ScopeBoundaries) {
  auto scope_of = [](const char* address) { return classify_address(address).scope; };
  const std::pair<const char*, S> cases[] = {
      {"0.0.0.0", S::Unknown},         {"0.1.2.3", S::Unknown},         {"224.0.0.1", S::Unknown},
      {"255.255.255.255", S::Unknown}, {"223.255.255.255", S::Public},  {"192.0.2.9", S::Unknown},
      {"192.0.3.1", S::Public},        {"198.51.100.1", S::Unknown},    {"198.18.0.1", S::Unknown},
      {"198.19.255.255", S::Unknown},  {"198.20.0.0", S::Public},       {"100.64.0.0", S::Shared},
      {"100.127.255.255", S::Shared},  {"100.128.0.0", S::Public},      {"127.255.0.1", S::Loopback},
      {"169.254.9.9", S::LinkLocal},   {"10.255.255.255", S::Private},  {"172.16.0.1", S::Private},
      {"172.31.255.255", S::Private},  {"172.32.0.0", S::Public},       {"192.168.0.1", S::Private},
      {"192.169.0.1", S::Public},      {"100.63.255.255", S::Public},   {"172.15.255.255", S::Public},
  };
  for (const auto& [address, expected] : cases) {
    EXPECT_EQ(scope_of(address), expected) << address;
  }
}

// These texts end up in logs, so changing one changes what log readers have to match.
TEST(CandidateClassNames, AreTheLogTexts) {
  EXPECT_EQ(class_name(T::Tcp), "tcp");
  EXPECT_EQ(class_name(F::Mdns), "mdns");
  EXPECT_EQ(class_name(Y::Prflx), "prflx");
  EXPECT_EQ(class_name(S::LinkLocal), "link-local");
  EXPECT_EQ(class_name(S::Unknown), "unknown");
}

class CandidateStats : public ::testing::Test {
 protected:
  // The statistics tests build real GstStructure values, which need GStreamer initialised first.
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_F(CandidateStats, ReadsAddressThenIpAndIgnoresNonTextFields) {
  GstStructure* by_ip = gst_structure_new("candidate-stats", "candidate-type", G_TYPE_STRING, "relay", "protocol",
                                          G_TYPE_STRING, "udp", "ip", G_TYPE_STRING, "8.8.4.4", nullptr);
  EXPECT_EQ(read_candidate_stats(by_ip), (CandidateClass{T::Udp, F::Ipv4, Y::Relay, S::Public}));
  gst_structure_set(by_ip, "address", G_TYPE_STRING, "fd00::2", nullptr);
  EXPECT_EQ(read_candidate_stats(by_ip), (CandidateClass{T::Udp, F::Ipv6, Y::Relay, S::Private}));
  gst_structure_free(by_ip);

  // The integer "candidate-type" and the missing "protocol" both come out as Unknown; neither
  // stops the rest from being read.
  GstStructure* odd = gst_structure_new("candidate-stats", "candidate-type", G_TYPE_INT, 3, "address", G_TYPE_INT, 7,
                                        "ip", G_TYPE_STRING, "10.0.0.1", nullptr);
  // A non-text "address" counts as absent, so "ip" is used.
  EXPECT_EQ(read_candidate_stats(odd), (CandidateClass{T::Unknown, F::Ipv4, Y::Unknown, S::Private}));
  gst_structure_free(odd);

  GstStructure* empty = gst_structure_new_empty("candidate-stats");
  // With no fields at all the result is the default class, not an error.
  EXPECT_EQ(read_candidate_stats(empty), CandidateClass{});
  gst_structure_free(empty);
}

}  // namespace
}  // namespace tandor::engine
