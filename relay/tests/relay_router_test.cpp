/*
 * Checks start-up settings, routing and WebSocket admission in process, without opening a socket.
 * Settings come from a map behind a lookup function, so results do not depend on the machine's
 * environment. Router tests hand in built requests and look at which alternative of the answer
 * comes back: a finished response or a WebSocket route. Admission draws on a count shared by the
 * process, so permits are held in a vector and given back when it goes.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "relay/src/server/environment.hpp"
#include "relay/src/server/router.hpp"
#include "relay/src/server/websocket_admission.hpp"

namespace tandor::relay::server {
namespace {

std::map<std::string, std::string> fake_environment;

// A missing name gives nullopt and a name mapped to "" gives an empty string; the redirect cases
// depend on that difference.
std::optional<std::string> fake_lookup(const char* name) {
  auto found = fake_environment.find(name);
  if (found == fake_environment.end()) return std::nullopt;
  return found->second;
}

TEST(StartUpConfiguration, DiscordLoginNeedsIdSecretAndARedirectThatMayBeEmpty) {
  struct Case {
    std::map<std::string, std::string> env;
    bool configured;
  };
  const Case cases[] = {
      {{{"DISCORD_CLIENT_ID", "1"}, {"DISCORD_CLIENT_SECRET", "s"}, {"DISCORD_REDIRECT_URI", ""}}, true},
      {{{"DISCORD_CLIENT_ID", ""}, {"DISCORD_CLIENT_SECRET", "s"}, {"DISCORD_REDIRECT_URI", "r"}}, false},
      {{{"DISCORD_CLIENT_ID", "1"}, {"DISCORD_CLIENT_SECRET", ""}, {"DISCORD_REDIRECT_URI", "r"}}, false},
      {{{"DISCORD_CLIENT_ID", "1"}, {"DISCORD_CLIENT_SECRET", "s"}}, false},
  };
  for (const auto& c : cases) {
    fake_environment = c.env;
    EXPECT_EQ(discord_oauth_from(fake_lookup).has_value(), c.configured);
  }
}

TEST(StartUpConfiguration, SiteVerificationNames) {
  struct Case {
    std::string name;
    bool accepted;
  };
  // The middle part is exactly 16 hex digits of either case: the fourth name has 15, the fifth 17
  // and the sixth a G.
  const Case cases[] = {
      {"google0123456789ABCDEF.html", true},
      {"googleabcdefABCDEF0123.html", true},
      {"google0123456789ABCDEF.htm", false},
      {"google0123456789ABCDE.html", false},
      {"google0123456789ABCDEF0.html", false},
      {"google0123456789ABCDEG.html", false},
      {"Google0123456789ABCDEF.html", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_site_verification_name(c.name), c.accepted) << c.name;
}

HttpRequest get(std::string target) {
  return HttpRequest(boost::beast::http::verb::get, target, 11);
}

TEST(Router, SiteVerificationAnswersItsOwnNameOnly) {
  Router router = build_router(AppState{}, std::nullopt);
  router.add_site_verification("google0123456789abcdef.html");
  auto answer = router.route(get("/google0123456789abcdef.html"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(answer));
  const auto& page = std::get<HttpResponse>(answer);
  EXPECT_EQ(page.result_int(), 200u);
  EXPECT_EQ(page[boost::beast::http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(page.body(), "google-site-verification: google0123456789abcdef.html");
  // One digit off the registered name: a well-formed name alone is not enough.
  EXPECT_EQ(std::get<HttpResponse>(router.route(get("/google0123456789abcdee.html"))).result_int(), 404u);
  EXPECT_TRUE(std::holds_alternative<WebSocketRoute>(router.route(get("/ws?x=1"))));
}

TEST(WebSocketAdmission, FiveHundredTwelveAtOnceAndNeverQueued) {
  std::vector<async::SemaphorePermit> admitted;
  for (std::size_t i = 0; i < kMaxWebSockets; ++i) {
    auto permit = try_admit_websocket();
    ASSERT_TRUE(permit) << i;
    admitted.push_back(std::move(*permit));
  }
  EXPECT_FALSE(try_admit_websocket());
  // Destroying a permit frees its place at once, so the next attempt succeeds.
  admitted.pop_back();
  EXPECT_TRUE(try_admit_websocket());
}

}  // namespace
}  // namespace tandor::relay::server
