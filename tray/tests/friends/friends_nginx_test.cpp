// The client's friends and presence requests to a relay behind TLS, as the README deploys it:
// the real `tandor serve` behind the real nginx run from the repository's site file, reached by
// a name of its own over https, the session token going along because the connection is TLS.

#include <gtest/gtest.h>

#include "tests/support/fake_discord.hpp"
#include "tests/support/nginx_relay_proxy.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/src/friends/friends_api.hpp"
#include "tray/src/presence/presence_state.hpp"
#include "tray/src/presence/presence_url.hpp"

namespace tandor::tray {
namespace {

std::string user(const std::string& id, const std::string& name) {
  return R"({"id":")" + id + R"(","username":")" + name + R"(","global_name":")" + name +
         R"(","avatar":null,"discriminator":"0"})";
}

TEST(FriendsBehindNginx, ARequestAndAPresencePollGoThroughHttps) {
  testing::FakeDiscord discord("nginx-client", "nginx-secret");
  testing::RelayProcess relay([&](std::uint16_t port) {
    auto environment = testing::relay_sign_in_environment(discord, port);
    for (const char* name : {"TANDOR_TABLE_ACCOUNT", "TANDOR_TABLE_KEY", "TANDOR_TABLE_NAME"}) environment[name] = "";
    environment["TANDOR_TRUSTED_PROXIES"] = "127.0.0.1";
    return environment;
  });
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  testing::TempFolder folder;
  testing::NginxRelayProxy nginx(relay.port(), folder.path());
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  // The client program's own resolver is the one hosts_resolver stands in for (linked in here).
  testing::ScopedEnv env;
  for (const auto& [name, value] : nginx.client_environment()) {
    if (name != "LD_PRELOAD") env.set(name.c_str(), value ? value->c_str() : nullptr);
  }
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) env.set(name, nullptr);

  const auto ann = testing::browser_sign_in(relay.base(), discord, user("85000000000000001", "Ann"));
  const auto bo = testing::browser_sign_in(relay.base(), discord, user("85000000000000002", "Bo"));
  ASSERT_TRUE(ann && bo);
  const std::string friends = *presence::friends_url(nginx.relay_url());
  ASSERT_TRUE(friends.starts_with("https://" + std::string(testing::kRelayProxyHost) + ":")) << friends;

  auto client = PooledHttp::build();
  ASSERT_TRUE(client);
  const auto call = [&](const std::string& token, std::optional<FriendAction> action) {
    FriendsOutcome outcome = call_friends_api(FriendsJob{friends, token, std::move(action), nullptr}, **client);
    const auto* failed = std::get_if<FriendsFailed>(&outcome);
    EXPECT_FALSE(failed) << (failed ? presence::session_expired_text(failed->error) : "") << nginx.log();
    return outcome;
  };
  call(*bo, std::nullopt);  // a first listing makes the account one others can ask
  call(*ann, FriendAction{.target_id = "85000000000000002", .revision = std::nullopt, .kind = FriendActionKind::Request});
  const FriendsOutcome lists = call(*bo, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<FriendLists>(lists));
  ASSERT_EQ(std::get<FriendLists>(lists).incoming.size(), 1u);
  EXPECT_EQ(std::get<FriendLists>(lists).incoming.front().name, "Ann");

  presence::PresenceState state;
  auto worker = presence::start_presence_worker(presence::PresencePollRequest{
      *presence::presence_url(nginx.relay_url()), *bo, {"85000000000000001"}, std::nullopt, state.http});
  worker.thread->join();
  auto outcome = worker.results.try_take();
  ASSERT_TRUE(outcome);
  const auto* failed = std::get_if<presence::PresenceError>(&*outcome);
  ASSERT_FALSE(failed) << presence::session_expired_text(*failed) << nginx.log();
  EXPECT_TRUE(std::get<presence::Snapshot>(*outcome).revision);
}

}  // namespace
}  // namespace tandor::tray
