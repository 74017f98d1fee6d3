/*
 * Checks which peers count as trusted proxies and which address a request is then credited to. A
 * text list is parsed into TrustedProxies, whose trusts() judges a single address; client_of()
 * starts from the socket's peer and consults the forwarding headers only if that peer is trusted.
 * The tests run tables of addresses and header fields through these calls, and head_with() builds
 * the request heads for them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay/src/server/trusted_proxies.hpp"

namespace tandor::relay::server {
namespace {

using boost::asio::ip::make_address;
namespace http = boost::beast::http;

// Falls back to an empty list if parsing fails, so the test records the failure and runs on
// instead of reading a value that is not there.
TrustedProxies proxies(std::string_view text) {
  auto parsed = TrustedProxies::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(TrustedProxies{});
}

TEST(TrustedProxies, BlocksCoverTheirAddressesInBothFamilies) {
  const TrustedProxies trusted = proxies("127.0.0.1, 10.0.0.0/8, 2001:db8::/32, ::1");
  struct Case {
    const char* peer;
    bool trusted;
  } cases[] = {
      {"127.0.0.1", true},          {"127.0.0.2", false},       {"10.255.0.9", true},
      {"11.0.0.1", false},          {"2001:db8:ff::1", true},   {"2001:db9::1", false},
      {"::1", true},                {"::2", false},
      // A dual-stack listener sees IPv4 peers mapped: they are the same peers.
      {"::ffff:127.0.0.1", true},   {"::ffff:10.1.1.1", true},  {"::ffff:127.0.0.2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(trusted.trusts(make_address(c.peer)), c.trusted) << c.peer;

  // Written mapped, a block covers the plain IPv4 addresses too; a /0 of either family covers all.
  EXPECT_TRUE(proxies("::ffff:192.168.0.0/112").trusts(make_address("192.168.7.7")));
  EXPECT_FALSE(proxies("::ffff:192.168.0.0/112").trusts(make_address("192.169.0.1")));
  EXPECT_TRUE(proxies("0.0.0.0/0").trusts(make_address("::ffff:8.8.8.8")));
  // A /0 reaches every address of its own family, but not those of the other.
  EXPECT_FALSE(proxies("0.0.0.0/0").trusts(make_address("2001:db8::1")));
  // Empty text is a valid list that trusts nobody, whereas a lone comma is refused below.
  EXPECT_FALSE(proxies("").trusts(make_address("127.0.0.1")));
}

TEST(TrustedProxies, RefusesWhatIsNotAnAddressOrABlock) {
  for (const char* text : {"localhost", "127.0.0.1,", ",", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/8/8",
                           "10.0.0.0/-1", "10.0.0.0/ 8", "1.2.3.4:80", "[::1]", "fe80::1%lo", "10.0.0.256"}) {
    auto parsed = TrustedProxies::parse(text);
    EXPECT_FALSE(parsed) << text;
    if (!parsed) {
      EXPECT_TRUE(parsed.error().message().starts_with("TANDOR_TRUSTED_PROXIES: \"")) << text;
    }
  }
}

// insert() keeps fields of the same name side by side, where set() would replace the earlier one.
// The cases with a repeated header depend on that.
HttpRequest head_with(const std::vector<std::pair<std::string, std::string>>& fields) {
  HttpRequest head{http::verb::get, "/ws", 11};
  for (const auto& [name, value] : fields) head.insert(name, value);
  return head;
}

TEST(TrustedProxies, TheClientIsTheFirstUntrustedHopFromTheRight) {
  const TrustedProxies trusted = proxies("127.0.0.1, 10.0.0.0/8");
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* peer;
    Fields fields;
    const char* client;
  } cases[] = {
      // Through the proxy: the hop it added, whatever the client wrote to its left.
      {"127.0.0.1", {{"X-Forwarded-For", "203.0.113.7"}}, "203.0.113.7"},
      {"127.0.0.1", {{"X-Forwarded-For", "1.1.1.1, 203.0.113.7"}}, "203.0.113.7"},
      {"127.0.0.1", {{"X-Forwarded-For", "not an address, 203.0.113.7"}}, "203.0.113.7"},
      // Hops through further trusted proxies are passed over.
      {"127.0.0.1", {{"X-Forwarded-For", "203.0.113.7, 10.0.0.5"}}, "203.0.113.7"},
      {"127.0.0.1", {{"X-Forwarded-For", "203.0.113.7"}, {"X-Forwarded-For", "10.0.0.5"}}, "203.0.113.7"},
      {"127.0.0.1", {{"X-Forwarded-For", "2001:db8::7"}}, "2001:db8::7"},
      {"127.0.0.1", {{"X-Forwarded-For", "::ffff:203.0.113.7"}}, "203.0.113.7"},
      {"::ffff:127.0.0.1", {{"X-Forwarded-For", "203.0.113.7"}}, "203.0.113.7"},
      // X-Real-IP when the list names nobody untrusted.
      {"127.0.0.1", {{"X-Real-IP", "198.51.100.2"}}, "198.51.100.2"},
      {"127.0.0.1", {{"X-Forwarded-For", "10.0.0.5"}, {"X-Real-IP", "198.51.100.2"}}, "198.51.100.2"},
      {"127.0.0.1", {{"X-Forwarded-For", "203.0.113.7"}, {"X-Real-IP", "198.51.100.2"}}, "203.0.113.7"},
      // What cannot be read leaves the socket.
      {"127.0.0.1", {}, "127.0.0.1"},
      {"127.0.0.1", {{"X-Forwarded-For", "203.0.113.7, garbage"}}, "127.0.0.1"},
      {"127.0.0.1", {{"X-Forwarded-For", "203.0.113.7:5000"}}, "127.0.0.1"},
      {"127.0.0.1", {{"X-Forwarded-For", "203.0.113.7,"}}, "127.0.0.1"},
      {"127.0.0.1", {{"X-Forwarded-For", "garbage"}, {"X-Real-IP", "198.51.100.2"}}, "127.0.0.1"},
      {"127.0.0.1", {{"X-Real-IP", "unknown"}}, "127.0.0.1"},
      {"127.0.0.1", {{"X-Real-IP", "198.51.100.2"}, {"X-Real-IP", "198.51.100.3"}}, "127.0.0.1"},
      // From anyone else the headers say nothing.
      {"192.0.2.9", {{"X-Forwarded-For", "203.0.113.7"}, {"X-Real-IP", "198.51.100.2"}}, "192.0.2.9"},
      {"::ffff:192.0.2.9", {{"X-Forwarded-For", "203.0.113.7"}}, "192.0.2.9"},
  };
  // Expected addresses are compared in plain form, so a mapped IPv4 peer or hop must come back as
  // IPv4.
  for (const Case& c : cases) {
    EXPECT_EQ(trusted.client_of(make_address(c.peer), head_with(c.fields)), make_address(c.client))
        << c.peer << " with " << (c.fields.empty() ? "no header" : c.fields.front().second);
  }
  // Nobody trusted: the headers never count.
  EXPECT_EQ(TrustedProxies{}.client_of(make_address("127.0.0.1"), head_with({{"X-Real-IP", "198.51.100.2"}})),
            make_address("127.0.0.1"));
}

}  // namespace
}  // namespace tandor::relay::server
