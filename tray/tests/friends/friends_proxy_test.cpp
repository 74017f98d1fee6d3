// A friends listing from a relay off this machine, reached over TLS through an HTTPS proxy.

#include <gtest/gtest.h>

#include "tests/support/connect_proxy.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/test_certificates.hpp"
#include "tray/src/friends/friends_api.hpp"
#include "tray/tests/http/tls_test_server.hpp"

namespace tandor::tray {
namespace {

// The lists are the relay's answer, not the proxy's own answer to CONNECT before it.
TEST(FriendsApi, AListingGoesThroughAnHttpsProxy) {
  tandor::testing::TempFolder certificates;
  testing::TlsTestServer relay(
      [](const testing::TestRequest&, const testing::AnswerWriter& write) {
        write(testing::test_answer(200, R"({"friends":[{"id":"5","name":"N","revision":"r"}],"incoming":[],"outgoing":[]})"));
      },
      certificates.path());
  tandor::testing::ConnectProxy proxy;
  tandor::testing::ScopedEnv env;
  for (const char* name : {"HTTPS_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) env.set(name, nullptr);
  env.set("https_proxy", proxy.url().c_str());
  env.set("SSL_CERT_FILE", relay.ca_file().c_str());
  auto client = PooledHttp::build();
  ASSERT_TRUE(client);
  const FriendsOutcome outcome = call_friends_api(FriendsJob{relay.origin(tandor::testing::kBehindProxyHost) + "/friends", "tok", std::nullopt, nullptr}, **client);
  const auto* failed = std::get_if<FriendsFailed>(&outcome);
  ASSERT_TRUE(std::holds_alternative<FriendLists>(outcome)) << (failed ? presence::session_expired_text(failed->error) : "");
  EXPECT_EQ(std::get<FriendLists>(outcome).friends, (std::vector<Contact>{{"5", "N", std::nullopt, "r"}}));
  EXPECT_EQ(proxy.tunnels().size(), 1u);
}

}  // namespace
}  // namespace tandor::tray
