// Sign-in attempts: the attempt operations of the session store and the /auth/start and
// /auth/poll handlers, on a clock the tests move.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <variant>

#include "common/async/tests/support.hpp"
#include "common/clock.hpp"
#include "common/json/reader.hpp"
#include "relay/src/auth/session_store.hpp"
#include "relay/src/signin/auth_routes.hpp"

namespace tandor::relay::signin {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using auth::LoginAttempt;
namespace status = auth::login_status;

// Follows a sign-in attempt from its start to the single poll that hands its result out. The
// LoginAttempts tests call the store operations on a bare AuthState, while the SignInRoutes tests
// run the handlers against a shared state behind a lock. An attempt is Waiting, then Exchanging,
// then Ready or Failed, and is dropped once it is 600 seconds old; a Ready one holds just a
// session token, which leads to the identity in the session cache. Time moves when a test advances
// the ManualClock, so the limits are checked exactly. This identity has no avatar, which the poll
// must write as null.
const auth::Identity kNelly{.id = "80351110224678912", .name = "Nelly", .avatar_url = std::nullopt};

// --- attempt operations ---------------------------------------------------------------------------

TEST(LoginAttempts, ExpireDropsOnlyTheNamedAttemptOnceItsLifetimeIsOver) {
  ManualClock clock;
  const auto since = clock.monotonic_now();
  auth::AuthState state;
  state.attempts["a"] = LoginAttempt{.status = status::Waiting{}, .since = since};
  state.attempts["b"] = LoginAttempt{.status = status::Ready{.session_token = "t"}, .since = since};

  // The lifetime is 600 seconds and its end counts as over: 599 keeps the attempt, 600 drops it.
  auth::expire_login_attempt(state, "a", since + 599s);
  EXPECT_TRUE(state.attempts.contains("a"));
  auth::expire_login_attempt(state, "a", since - 1h);  // the clock reads earlier than `since`
  EXPECT_TRUE(state.attempts.contains("a"));
  auth::expire_login_attempt(state, "a", since + 600s);
  EXPECT_FALSE(state.attempts.contains("a"));
  // "b" is just as old by now but was not named, so it stays.
  EXPECT_TRUE(state.attempts.contains("b")) << "an attempt nobody named was expired";
  // Naming an attempt that does not exist changes nothing.
  auth::expire_login_attempt(state, "missing", since + 1h);
  EXPECT_EQ(state.attempts.size(), 1u);
}

TEST(LoginAttempts, RemoveHandsTheAttemptBack) {
  auth::AuthState state;
  state.attempts["a"] = LoginAttempt{.status = status::Failed{.message = "m"}, .since = {}};
  auto removed = auth::remove_login_attempt(state, "a");
  ASSERT_TRUE(removed);
  EXPECT_EQ(std::get<status::Failed>(removed->status).message, "m");
  EXPECT_TRUE(state.attempts.empty());
  // Removal hands an attempt out once; a second call for the same token comes back empty.
  EXPECT_FALSE(auth::remove_login_attempt(state, "a"));
}

TEST(LoginAttempts, TakeSettlesOnlyAnExchangingAttempt) {
  ManualClock clock;
  // The four situations in which there is nothing to settle: no attempt at all, one whose exchange
  // was not begun, and one already settled either way.
  const std::function<void(auth::AuthState&)> setups[] = {
      [](auth::AuthState&) {},
      [](auth::AuthState& s) { s.attempts["st"] = LoginAttempt{.status = status::Waiting{}, .since = {}}; },
      [](auth::AuthState& s) { s.attempts["st"] = LoginAttempt{.status = status::Ready{.session_token = "x"}, .since = {}}; },
      [](auth::AuthState& s) { s.attempts["st"] = LoginAttempt{.status = status::Failed{.message = "f"}, .since = {}}; },
  };
  for (std::size_t i = 0; i < std::size(setups); ++i) {
    SCOPED_TRACE(i);
    auth::AuthState state;
    setups[i](state);
    const auto before = state.attempts;
    // A good identity is passed on purpose, so the refusal can come only from the state of the
    // attempt.
    auto taken = auth::take_login_attempt(state, "st", kNelly, clock);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message(), "login attempt expired");
    EXPECT_EQ(state.sessions.size(), 0u) << "a session was issued for an unclaimed attempt";
    // The size is asserted before the lookup below, because operator[] would add a missing attempt
    // and hide its loss.
    ASSERT_EQ(state.attempts.size(), before.size());
    if (!before.empty()) {
      // Comparing the index checks which kind of status is held, not the token or message inside
      // it.
      EXPECT_EQ(state.attempts["st"].status.index(), before.at("st").status.index());
    }
  }
}

TEST(LoginAttempts, TakeWithAnIdentityIssuesACachedSession) {
  ManualClock clock;
  auth::AuthState state;
  state.attempts["st"] = LoginAttempt{.status = status::Exchanging{}, .since = clock.monotonic_now()};
  // Moves the clock away from the attempt's start, so the check of `since` below can tell a
  // renewed time from the old one.
  clock.advance(5s);
  // Attempts are timed by the monotonic clock and sessions are stamped with wall time, so the two
  // are set apart here and each is checked against its own.
  clock.set_wall(Clock::WallTime{} + 1'700'000'000s);

  auto taken = auth::take_login_attempt(state, "st", kNelly, clock);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, kNelly);
  const LoginAttempt& attempt = state.attempts.at("st");
  // Settling restarts the attempt's lifetime, so the client has the full time to collect the
  // result however long the exchange took.
  EXPECT_EQ(attempt.since, clock.monotonic_now());
  const std::string token = std::get<status::Ready>(attempt.status).session_token;
  EXPECT_TRUE(std::regex_match(token, std::regex("[a-zA-Z0-9]{48}"))) << token;
  // The token in the attempt is also the session's key in the cache; the poll relies on this link
  // to find the identity.
  const auth::CachedSession* session = state.sessions.find(token);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->identity, kNelly);
  EXPECT_EQ(session->created_at, clock.wall_now());
}

TEST(LoginAttempts, TakeWithAnErrorKeepsItsOutermostMessageOnly) {
  ManualClock clock;
  auth::AuthState state;
  state.attempts["st"] = LoginAttempt{.status = status::Exchanging{}, .since = clock.monotonic_now()};
  clock.advance(3s);
  // The context becomes the outer message and the HTTP status stays beneath it as the cause.
  Error error = Error("HTTP status client error (401 Unauthorized)").context("Discord rejected the token exchange");

  auto taken = auth::take_login_attempt(state, "st", std::unexpected(error), clock);
  ASSERT_FALSE(taken);
  // The caller gets the whole error back, while the attempt keeps just the outer message, the part
  // a poll shows to the client.
  EXPECT_EQ(taken.error(), error);
  const LoginAttempt& attempt = state.attempts.at("st");
  EXPECT_EQ(std::get<status::Failed>(attempt.status).message, "Discord rejected the token exchange");
  EXPECT_EQ(attempt.since, clock.monotonic_now());
  EXPECT_EQ(state.sessions.size(), 0u);
}

// --- /auth/start and /auth/poll ------------------------------------------------------------------

class SignInRoutes : public async::testing::AsyncTest {
 protected:
  SignInRoutes() {
    // The space in the client id and the colons and slashes in the redirect address are there to
    // show that start encodes both in its URL.
    state_.discord_oauth = server::DiscordOAuthConfig{
        .client_id = "1234 5", .client_secret = "s3cret", .redirect_uri = "http://127.0.0.1:9000/auth/callback"};
    state_.auth_store.auth = std::make_shared<auth::SharedAuthState>();
    state_.auth_store.clock = &clock_;
  }

  server::HttpResponse start() { return run(serve_auth_start(state_, discord_)); }
  server::HttpResponse poll(const std::string& query) { return run(serve_auth_poll(state_, "/auth/poll" + query)); }

  // Runs `f` on the state while holding the lock and hands back what it returns. The result should
  // be a value, since a reference into the state would be used after the lock is gone. The
  // coroutine uses its captures by reference, which works because run() completes it before this
  // call ends. Do not call start() or poll() from inside `f`: they need the same state.
  template <class F>
  auto with_auth(F f) {
    return run([&]() -> awaitable<std::invoke_result_t<F&, auth::AuthState&>> {
      auto guard = co_await state_.auth_store.auth->lock();
      co_return f(*guard);
    }());
  }

  // Writes straight into the table, past the limits that start applies, and stamps the attempt
  // with the current test time. An attempt with the same token is replaced.
  void put(const std::string& token, auth::LoginStatus status) {
    with_auth([&](auth::AuthState& s) {
      s.attempts[token] = LoginAttempt{.status = std::move(status), .since = clock_.monotonic_now()};
      return 0;
    });
  }

  std::size_t attempt_count() {
    return with_auth([](auth::AuthState& s) { return s.attempts.size(); });
  }

  // Declared before state_, which keeps a pointer to it, so the clock is destroyed after the
  // state.
  ManualClock clock_;
  server::AppState state_;
  std::optional<DiscordSettings> discord_ =
      DiscordSettings{.web_origin = "http://127.0.0.1:1", .api_origin = "http://127.0.0.1:1", .cdn_origin = "http://127.0.0.1:1"};
};

void expect_json(const server::HttpResponse& response, const std::string& body) {
  EXPECT_EQ(response.result_int(), 200u);
  EXPECT_EQ(response[boost::beast::http::field::content_type], "application/json");
  EXPECT_EQ(response[boost::beast::http::field::cache_control], "no-store");
  EXPECT_EQ(response.body(), body);
}

// Leaves cache-control to the callers, because refusals differ: the 503 answers of start carry
// no-store and the 400 answers of poll carry no such header.
void expect_refusal(const server::HttpResponse& response, unsigned status, const std::string& text) {
  EXPECT_EQ(response.result_int(), status);
  EXPECT_EQ(response[boost::beast::http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(response.body(), text);
}

TEST_F(SignInRoutes, StartOpensAWaitingAttemptAndNamesDiscordsAuthorisationPage) {
  auto response = start();
  EXPECT_EQ(response.result_int(), 200u);
  EXPECT_EQ(response[boost::beast::http::field::cache_control], "no-store");
  EXPECT_EQ(response[boost::beast::http::field::content_type], "application/json");
  std::smatch parts;
  const std::string body = response.body();
  // The state must be 48 letters or digits. The same token is then expected in the URL and as the
  // key of the stored attempt.
  ASSERT_TRUE(std::regex_match(body, parts, std::regex(R"re(\{"url":"([^"]*)","state":"([a-zA-Z0-9]{48})"\})re"))) << body;
  const std::string token = parts[2];
  EXPECT_EQ(parts[1].str(),
            "http://127.0.0.1:1/oauth2/authorize?response_type=code&client_id=1234%205&scope=identify&state=" + token +
                "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9000%2Fauth%2Fcallback");

  EXPECT_TRUE(with_auth([&](auth::AuthState& s) {
    auto found = s.attempts.find(token);
    return found != s.attempts.end() && std::holds_alternative<status::Waiting>(found->second.status) &&
           found->second.since == clock_.monotonic_now();
  }));
  expect_json(poll("?state=" + token), R"({"status":"waiting"})");
  // The body contains the state, so two equal bodies would mean that a token was used twice.
  EXPECT_NE(start().body(), body) << "two starts shared a state";
}

TEST_F(SignInRoutes, WithoutDiscordSettingsStartRefusesAndPollKnowsNothing) {
  // The second entry copies the fixture's valid settings before the loop overwrites them. The
  // first round has no OAuth settings; the second has them again but drops the Discord origins.
  const std::optional<server::DiscordOAuthConfig> configs[] = {std::nullopt, state_.discord_oauth};
  for (const auto& config : configs) {
    state_.discord_oauth = config;
    // Unusable Discord origin settings count as no settings.
    if (config) discord_.reset();
    auto response = start();
    expect_refusal(response, 503, "Discord login is not configured on this relay");
    EXPECT_EQ(response[boost::beast::http::field::cache_control], "no-store");
    EXPECT_EQ(attempt_count(), 0u);
    // Poll is not refused without settings: it answers 200 and reports the attempt as unknown.
    expect_json(poll("?state=anything"), R"({"status":"unknown"})");
  }
}

// Attempts under way (being exchanged, finished) cannot make room, so a table full of them refuses.
TEST_F(SignInRoutes, AFullTableIsSweptAtMostOncePerSecond) {
  auto last_sweep = [&] { return with_auth([](auth::AuthState& s) { return s.last_attempt_sweep; }); };
  // Times from the start of the test: 1000 attempts at 0 s and 23 at 300 s. The limit is 1024, so
  // one place is left.
  for (int i = 0; i < 1000; ++i) put("old" + std::to_string(i), status::Exchanging{});
  clock_.advance(300s);
  for (int i = 0; i < 23; ++i) put("new" + std::to_string(i), status::Failed{.message = "m"});

  // 1023 attempts leave room for one more without a sweep.
  EXPECT_EQ(start().result_int(), 200u);
  EXPECT_EQ(attempt_count(), 1024u);
  EXPECT_FALSE(last_sweep());
  with_auth([](auth::AuthState& s) {
    // The attempt just started is Waiting and could be dropped to make room. Marking it Exchanging
    // leaves nothing in the table that can give way.
    for (auto& [token, attempt] : s.attempts) {
      if (std::holds_alternative<status::Waiting>(attempt.status)) attempt.status = status::Exchanging{};
    }
    return 0;
  });

  // Full and nothing expired: swept, and still refused.
  clock_.advance(299'500ms);
  expect_refusal(start(), 503, "too many login attempts; try again later");
  EXPECT_EQ(last_sweep(), clock_.monotonic_now());
  EXPECT_EQ(attempt_count(), 1024u);

  // The old ones have expired, but the last sweep is only half a second ago.
  clock_.advance(500ms);
  const auto refused = start();
  expect_refusal(refused, 503, "too many login attempts; try again later");
  EXPECT_EQ(refused[boost::beast::http::field::cache_control], "no-store");
  EXPECT_EQ(attempt_count(), 1024u);
  EXPECT_EQ(last_sweep(), clock_.monotonic_now() - 500ms);

  // At 600.5 s a full second has passed since the last sweep, so the next one runs and drops the
  // 1000 old attempts; the others are 300.5 s old and stay.
  clock_.advance(500ms);
  EXPECT_EQ(start().result_int(), 200u);
  EXPECT_EQ(attempt_count(), 25u);  // the 23, the first start's and this one
  EXPECT_EQ(last_sweep(), clock_.monotonic_now());
}

TEST_F(SignInRoutes, AFullTableMakesRoomByDroppingTheAttemptThatWaitedLongest) {
  // The oldest of all is being exchanged, so choosing by age alone would drop the wrong attempt.
  put("oldest-exchanging", status::Exchanging{});
  clock_.advance(1s);
  put("oldest-waiting", status::Waiting{});
  clock_.advance(1s);
  // 1022 more fill the table to 1024. They are a second younger than "oldest-waiting", which makes
  // the choice clear.
  for (int i = 0; i < 1022; ++i) put("w" + std::to_string(i), status::Waiting{});
  clock_.advance(1s);

  const auto response = start();
  EXPECT_EQ(response.result_int(), 200u) << response.body();
  // One dropped and one added leaves the count at the limit. At 3 s no attempt had expired, so the
  // place can come only from the drop.
  EXPECT_EQ(attempt_count(), 1024u);
  EXPECT_TRUE(with_auth([](auth::AuthState& s) {
    return !s.attempts.contains("oldest-waiting") && s.attempts.contains("oldest-exchanging") &&
           s.attempts.contains("w0");
  }));
}

TEST_F(SignInRoutes, EachAddressHasABudgetOfStarts) {
  // Three starts for each address in 600 seconds, counted on the test's clock.
  auto starts = std::make_shared<server::AddressBudget>(3, 600s, clock_);
  const auto first = boost::asio::ip::make_address("203.0.113.7");
  const auto second = boost::asio::ip::make_address("203.0.113.8");
  auto start_from = [&](const boost::asio::ip::address& client) {
    return run(serve_auth_start(state_, discord_, starts, client));
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(start_from(first).result_int(), 200u);
  const auto refused = start_from(first);
  // The text is the same as for a full table, although the table holds only three attempts, so a
  // client cannot tell the two refusals apart by it.
  expect_refusal(refused, 503, "too many login attempts; try again later");
  EXPECT_EQ(refused[boost::beast::http::field::cache_control], "no-store");
  // The refused start left no attempt behind.
  EXPECT_EQ(attempt_count(), 3u);
  // The second address has a budget of its own, untouched by what the first one spent.
  EXPECT_EQ(start_from(second).result_int(), 200u);
  clock_.advance(600s);
  EXPECT_EQ(start_from(first).result_int(), 200u);
}

TEST_F(SignInRoutes, PollWaitsWhileTheAttemptIsOpen) {
  put("w", status::Waiting{});
  // Exchanging is also reported as waiting: a client need not know that the exchange has begun.
  put("x", status::Exchanging{});
  const auto since = clock_.monotonic_now();
  clock_.advance(599s);
  expect_json(poll("?state=w"), R"({"status":"waiting"})");
  // Parameters other than `state` are ignored, wherever they stand in the query.
  expect_json(poll("?other=1&state=x"), R"({"status":"waiting"})");
  // If polling renewed the time, a client that kept asking would keep its attempt alive for good.
  EXPECT_EQ(with_auth([](auth::AuthState& s) { return s.attempts.at("x").since; }), since) << "a poll moved `since`";
}

TEST_F(SignInRoutes, PollHandsAFinishedAttemptOutOnce) {
  // `cached` is the session placed in the cache before the poll; without one, a Ready attempt has
  // a token that leads nowhere and is reported as unknown.
  struct Case {
    const char* what;
    auth::LoginStatus status;
    std::optional<auth::Identity> cached;  // under token "T"
    std::string first;
  };
  const Case cases[] = {
      {"ready", status::Ready{.session_token = "T"},
       auth::Identity{.id = "42", .name = "Zo\u00eb \"z\"", .avatar_url = "https://cdn/avatars/42/a.png?size=64"},
       "{\"status\":\"ready\",\"session\":\"T\",\"id\":\"42\",\"name\":\"Zo\u00eb \\\"z\\\"\","
       "\"avatar_url\":\"https://cdn/avatars/42/a.png?size=64\"}"},
      {"ready without avatar", status::Ready{.session_token = "T"}, kNelly,
       R"({"status":"ready","session":"T","id":"80351110224678912","name":"Nelly","avatar_url":null})"},
      {"ready, session gone", status::Ready{.session_token = "T"}, std::nullopt, R"({"status":"unknown"})"},
      {"failed", status::Failed{.message = "Login was cancelled"}, std::nullopt,
       R"({"status":"failed","message":"Login was cancelled"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    with_auth([&](auth::AuthState& s) {
      // The cache starts empty in each round. Otherwise the session of the second case would still
      // be found under "T" in the third, which needs it gone.
      s.sessions = auth::SessionCache{};
      if (c.cached) cache_session(s, "T", auth::CachedSession{.identity = *c.cached, .created_at = clock_.wall_now()});
      return 0;
    });
    put("st", c.status);
    expect_json(poll("?state=st"), c.first);
    // The first poll removes the attempt even when its session was gone, so the second finds
    // nothing to hand out.
    EXPECT_EQ(attempt_count(), 0u);
    expect_json(poll("?state=st"), R"({"status":"unknown"})");
  }
}

TEST_F(SignInRoutes, PollExpiresTheAttemptItNames) {
  // A finished attempt expires like an open one: at 600 s its result is dropped unread.
  put("st", status::Failed{.message = "m"});
  put("other", status::Waiting{});
  clock_.advance(600s);
  expect_json(poll("?state=st"), R"({"status":"unknown"})");
  // "other" has the same age and stays, because a poll expires just the attempt it names and
  // leaves the rest of the table to the sweep in start.
  EXPECT_EQ(attempt_count(), 1u);
  EXPECT_TRUE(with_auth([](auth::AuthState& s) { return s.attempts.contains("other"); }));
}

TEST_F(SignInRoutes, PollDecodesItsQueryAndRefusesOneWithoutASingleState) {
  put("a b+c/", status::Waiting{});
  // In a query a plus stands for a space, so a real plus has to come as %2B: "a+b%2Bc%2F" decodes
  // to "a b+c/", the token stored above.
  expect_json(poll("?state=a+b%2Bc%2F"), R"({"status":"waiting"})");

  // A missing state and a repeated one are both errors; the handler does not pick the first or the
  // last of two. The name must match in full, so `status` does not count as `state`.
  const std::pair<std::string, std::string> refused[] = {
      {"", "Failed to deserialize query string: missing field `state`"},
      {"?status=x", "Failed to deserialize query string: missing field `state`"},
      {"?state=a&state=b", "Failed to deserialize query string: duplicate field `state`"},
  };
  for (const auto& [query, text] : refused) {
    SCOPED_TRACE(query);
    auto response = poll(query);
    expect_refusal(response, 400, text);
    // These refusals are sent without a cache-control header, unlike the JSON answers of the same
    // route.
    EXPECT_EQ(response.count(boost::beast::http::field::cache_control), 0u);
  }
}

}  // namespace
}  // namespace tandor::relay::signin
