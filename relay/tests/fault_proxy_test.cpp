// The real `tandor serve` behind the real nginx, run from the site file the repository ships:
// a stranger who guesses share codes or starts sign-ins through the proxy spends only its own
// budget, and a client that reaches the relay directly cannot buy itself a fresh budget by
// naming another address.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "tests/support/fake_discord.hpp"
#include "tests/support/nginx_relay_proxy.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/relay_signalling.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/websocket_test_client.hpp"

namespace tandor::relay {
namespace {

using namespace std::chrono_literals;
using testing::NginxRelayProxy;
using testing::RelayProcess;
using testing::TlsTunnel;
using testing::WebSocketTestClient;
namespace msg = signal::message;

constexpr int kFailedJoinsPerAddress = 60;  // the relay's own figures, left as they ship
constexpr int kSignInStartsPerAddress = 30;

// Loopback addresses stand for people: nginx sees each connection come from its own.
constexpr const char* kStranger = "127.0.0.2";
constexpr const char* kFriend = "127.0.0.3";

// The relay, trusting nginx on 127.0.0.1, and nginx in front of it.
class BehindNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_ = std::make_unique<RelayProcess>([this](std::uint16_t port) {
      auto environment = testing::relay_sign_in_environment(discord_, port);
      for (const char* name : {"TANDOR_TABLE_ACCOUNT", "TANDOR_TABLE_KEY", "TANDOR_TABLE_NAME"}) environment[name] = "";
      environment["TANDOR_TRUSTED_PROXIES"] = "127.0.0.1";
      return environment;
    });
    ASSERT_NE(relay_->port(), 0) << "the relay did not start";
    nginx_ = std::make_unique<NginxRelayProxy>(relay_->port(), folder_.path());
    ASSERT_TRUE(nginx_->running()) << nginx_->failure();
  }

  // A signalling WebSocket through nginx from `source`.
  struct ProxiedSocket {
    std::unique_ptr<TlsTunnel> tunnel;
    std::unique_ptr<WebSocketTestClient> socket;
  };
  ProxiedSocket through_nginx(const std::string& source) const {
    ProxiedSocket opened;
    opened.tunnel = std::make_unique<TlsTunnel>(nginx_->target(source), testing::kRelayProxyHost, nginx_->certificates().ca);
    opened.socket = std::make_unique<WebSocketTestClient>(opened.tunnel->release());
    return opened;
  }

  // Unknown codes from `source`, a handful per connection as the relay allows: how many of
  // them the relay refused for the address's budget rather than looking the code up.
  int guess(int guesses, const std::function<std::unique_ptr<WebSocketTestClient>(int)>& connect) const {
    int refused_unseen = 0;
    for (int made = 0; made < guesses;) {
      auto socket = connect(made);
      for (int i = 0; i < 4 && made < guesses; ++i, ++made) {
        auto answer = testing::join_room(*socket, "QQQ-" + std::to_string(100 + made));
        if (!answer || !std::holds_alternative<msg::Error>(*answer)) {
          ADD_FAILURE() << "guess " << made << " went unanswered";
          return refused_unseen;
        }
        if (std::get<msg::Error>(*answer).message == "too many failed joins, try again later") ++refused_unseen;
      }
    }
    return refused_unseen;
  }

  testing::FakeDiscord discord_{"proxy-client", "proxy-secret"};
  testing::TempFolder folder_;
  std::unique_ptr<RelayProcess> relay_;
  std::unique_ptr<NginxRelayProxy> nginx_;
};

TEST_F(BehindNginx, AStrangersFailedJoinsDoNotRefuseAFriendsJoin) {
  auto host = through_nginx(kFriend);
  const std::string code = testing::host_room(*host.socket);
  ASSERT_FALSE(code.empty()) << "no room through nginx\n"
                             << testing::https_call(*nginx_, kFriend, "GET /health").second << relay_->err()
                             << nginx_->log();

  std::vector<ProxiedSocket> kept;  // each guessing connection stays open, as a guesser's would
  const int refused = guess(70, [&](int) {
    kept.push_back(through_nginx(kStranger));
    return std::move(kept.back().socket);
  });
  EXPECT_EQ(refused, 70 - kFailedJoinsPerAddress) << "the stranger's own budget did not hold through the proxy";

  auto viewer = through_nginx(kFriend);
  auto answer = testing::join_room(*viewer.socket, code);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(std::holds_alternative<msg::StreamInfo>(*answer))
      << (std::holds_alternative<msg::Error>(*answer) ? std::get<msg::Error>(*answer).message : "not streaminfo");
}

TEST_F(BehindNginx, AStrangersSignInStartsDoNotRefuseAnothersSignIn) {
  int begun = 0;
  for (int i = 0; i < kSignInStartsPerAddress + 1; ++i) {
    begun += testing::https_call(*nginx_, kStranger, "GET /auth/start").first == 200 ? 1 : 0;
  }
  EXPECT_EQ(begun, kSignInStartsPerAddress) << "the stranger's own budget did not hold through the proxy\n"
                                            << nginx_->log();
  const auto [status, body] = testing::https_call(*nginx_, kFriend, "GET /auth/start");
  EXPECT_EQ(status, 200) << body;
  EXPECT_TRUE(std::regex_search(body, std::regex(R"re("state":"\w+")re"))) << body;
}

// Straight to the relay, past nginx: the forwarded headers come from the client itself, and
// say nothing. The relay listens on 127.0.0.1, where a client of another address reaches it.
TEST_F(BehindNginx, ADirectClientNamingNewAddressesIsStillRefusedAfterItsBudget) {
  const int refused = guess(70, [&](int made) {
    const std::string named = "203.0.113." + std::to_string(made);
    return std::make_unique<WebSocketTestClient>(
        testing::open_tcp({.port = relay_->port(), .source = "127.0.0.4"}), "",
        "X-Forwarded-For: " + named + "\r\nX-Real-IP: " + named + "\r\n");
  });
  EXPECT_EQ(refused, 70 - kFailedJoinsPerAddress) << "a direct client bought itself budget with its own headers";
}

}  // namespace
}  // namespace tandor::relay
