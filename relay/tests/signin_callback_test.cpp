// The Discord callback: claiming the attempt, the code exchange against a fake Discord on
// loopback, settling the attempt and the durable copy of the session.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <variant>

#include "common/async/task.hpp"
#include "common/async/tests/support.hpp"
#include "common/clock.hpp"
#include "relay/src/auth/session_store.hpp"
#include "relay/src/signin/auth_routes.hpp"
#include "relay/src/signin/discord_exchange.hpp"
#include "relay/src/signin/result_page.hpp"
#include "tests/support/fake_discord.hpp"

namespace tandor::relay::signin {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using testing::FakeDiscord;
namespace status = auth::login_status;

// Nothing is ever fetched from this address here: visit_discord() reads the redirect's Location
// header and hands the query straight to serve_auth_callback. It must still match between the
// settings and the token request, where it turns up form-encoded.
constexpr const char* kRedirect = "http://127.0.0.1:9000/auth/callback";
// The path and query the relay builds for the fake's default user. The tests put discord_.origin()
// in front of it because cdn_origin points at the fake.
constexpr const char* kNellyAvatarPath = "/avatars/80351110224678912/8342729096ea3675442027381ff50dfe.png?size=64";

// --- reading Discord's answers -------------------------------------------------------------------

TEST(DiscordAnswers, UserRecordsBecomeIdentities) {
  // The name falls back to the username only when global_name is null or absent; an empty
  // global_name is kept as an empty name. A null or absent avatar gives no URL, a hash starting
  // with "a_" still gets a .png URL, and unknown fields are ignored.
  struct Case {
    std::string json;
    std::string name;
    std::optional<std::string> avatar_url;
  };
  const Case cases[] = {
      {R"({"id":"7","username":"u","global_name":"G","avatar":"abc"})", "G", "https://cdn.test/avatars/7/abc.png?size=64"},
      {R"({"id":"7","username":"u","global_name":null,"avatar":null})", "u", std::nullopt},
      {R"({"id":"7","username":"u","global_name":""})", "", std::nullopt},
      {R"({"id":"7","username":"u","avatar":"a_f00d","extra":{"x":[1]}})", "u", "https://cdn.test/avatars/7/a_f00d.png?size=64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto user = parse_discord_user(c.json);
    ASSERT_TRUE(user) << user.error().full();
    const auto identity = identity_from_user(std::move(*user), "https://cdn.test");
    EXPECT_EQ(identity, (auth::Identity{.id = "7", .name = c.name, .avatar_url = c.avatar_url}));
  }
  // In order: an id that is a number, no username, an avatar that is neither string nor null, the
  // key id given twice, cut-off JSON and empty input. Each must be refused as a whole rather than
  // give a partly filled user.
  for (const char* malformed : {R"({"id":7,"username":"u"})", R"({"id":"7"})", R"({"id":"7","username":"u","avatar":5})",
                                R"({"id":"7","id":"8","username":"u"})", "[", ""}) {
    EXPECT_FALSE(parse_discord_user(malformed)) << malformed;
  }
  // Only access_token matters in the answer. Other members are passed over, but a missing or null
  // token is an error.
  EXPECT_EQ(parse_token_response(R"({"token_type":"Bearer","access_token":"at"})"), "at");
  for (const char* malformed : {"{}", R"({"access_token":null})", "nope"}) {
    EXPECT_FALSE(parse_token_response(malformed)) << malformed;
  }
}

TEST(DiscordAnswers, TokenRequestEncoding) {
  // This is form encoding, not plain percent-encoding: the space becomes "+", "~" becomes %7E and
  // "*" stays. So "a b&c=d~*" turns into a+b%26c%3Dd%7E* and cannot spill into the next field.
  EXPECT_EQ(token_request_body("a b&c=d~*", "https://r/cb?x=1"),
            "grant_type=authorization_code&code=a+b%26c%3Dd%7E*&redirect_uri=https%3A%2F%2Fr%2Fcb%3Fx%3D1");
  // Taken as they are: no encoding of their own.
  EXPECT_EQ(basic_credentials("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // A colon in the secret is not escaped: the base64 text decodes to "12:a:b", and a reader splits
  // it at the first colon.
  EXPECT_EQ(basic_credentials("12", "a:b"), "Basic MTI6YTpi");
}

// --- the callback --------------------------------------------------------------------------------

// The durable copy as the callback sees it.
class FakeDurableSessions final : public auth::DurableSessions {
 public:
  // Reports that no row exists even after a save, so nothing found through this object can come
  // from the durable copy. Tests look at rows directly instead.
  awaitable<Result<std::optional<auth::SessionRow>>> find_row(std::string) override { co_return std::nullopt; }
  awaitable<Status> delete_row(std::string) override { co_return Status{}; }
  // A refusal is decided before the row is stored, so rows stays as it was. The error has a cause
  // and an outer context, which lets a test see how much of the chain gets reported. Saving under
  // an existing key replaces the row.
  awaitable<Status> save_row(std::string row_key, auth::SessionRow row) override {
    if (refuse) co_return fail(Error("HTTP status client error (403 Forbidden)").context("table storage rejected the session write"));
    rows[row_key] = std::move(row);
    co_return Status{};
  }
  std::map<std::string, auth::SessionRow> rows;
  bool refuse = false;
};

// What the process writes to standard error while alive.
class StderrCapture {
 public:
  // The redirect is made on descriptor 2, so it catches output however it is written, and for the
  // whole process. The flush comes first so that text buffered before the capture still goes to
  // the real standard error.
  StderrCapture() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    std::FILE* file = std::tmpfile();
    file_ = file;
    ::dup2(::fileno(file), 2);
  }
  ~StderrCapture() { restore(); }
  // Ends the capture, since restore() is what flushes the last text into the file. The rewind is
  // needed because descriptor 2 shared its offset with file_, which now stands at the end of what
  // was written. A second call gives the same text again.
  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
    return out;
  }

 private:
  // Runs from both text() and the destructor, and the check on saved_ turns the second run into a
  // no-op. The flush must precede dup2, or text still buffered would land on the real standard
  // error instead of in the file.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  // The copy of the real standard error, or -1 when there is nothing to put back.
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

// Drives the real route handlers in-process against the fake. The usual order is start(),
// visit_discord(), callback() with the query that gave, then poll(). Each test gets a fresh
// fixture, so attempts, sessions and the fake's request log start empty, and durable sessions are
// off until a test sets them.
class Callback : public async::testing::AsyncTest {
 protected:
  Callback() {
    state_.discord_oauth =
        server::DiscordOAuthConfig{.client_id = "1234", .client_secret = "s3cret", .redirect_uri = kRedirect};
    state_.auth_store.auth = std::make_shared<auth::SharedAuthState>();
    state_.auth_store.clock = &clock_;
    // All three origins lead to the fake, so no request leaves loopback. A test can break one of
    // them alone, as the unreachable-API test does.
    settings_->web_origin = settings_->api_origin = settings_->cdn_origin = discord_.origin();
    // Short limits in real time, so that the cases where the fake stalls end quickly. The manual
    // clock has no part in these.
    settings_->timeouts = DiscordTimeouts{.connect = 2s, .request = 1500ms};
  }

  // A new attempt's state token.
  std::string start() {
    // Each call opens a separate attempt and overwrites authorize_url_, so visit_discord() acts
    // for the latest one.
    auto response = run(serve_auth_start(state_, settings_));
    std::smatch state;
    const std::string body = response.body();
    EXPECT_TRUE(std::regex_search(body, state, std::regex(R"re("state":"(\w+)")re"))) << body;
    // The body opens with {"url":" which is 8 characters long, so the URL runs from offset 8 up to
    // the next quote.
    authorize_url_ = body.substr(8, body.find('"', 8) - 8);
    return state[1];
  }

  // What the browser is sent back to the relay with: the redirect's query.
  std::string visit_discord() {
    // Needs start() to have run first. The redirect is not followed; the test passes its query on
    // itself, which lets it hold the query back, change it or use it twice.
    auto answer = testing::http_get(authorize_url_);
    EXPECT_EQ(answer.status, 302);
    const std::string location = answer.header("Location");
    EXPECT_TRUE(location.starts_with(std::string(kRedirect) + "?")) << location;
    // The "?" stays in, because callback() appends the query directly to the path.
    return location.substr(location.find('?'));
  }

  server::HttpResponse callback(const std::string& query) {
    return run(serve_auth_callback(state_, "/auth/callback" + query, settings_));
  }
  // Polling is not a pure read: once it has handed over a ready session, the attempt is gone. Use
  // status_of() to look without collecting.
  std::string poll(const std::string& state) { return run(serve_auth_poll(state_, "/auth/poll?state=" + state)).body(); }

  template <class F>
  auto with_auth(F f) {
    // The lambda's captures live in the lambda object, not in the coroutine. Calling it inside
    // run's argument keeps that object alive until run has finished. f is an ordinary function, so
    // nothing suspends between taking the lock and reading the result.
    return run([&]() -> awaitable<std::invoke_result_t<F&, auth::AuthState&>> {
      auto guard = co_await state_.auth_store.auth->lock();
      co_return f(*guard);
    }());
  }

  // The attempt's status index (Waiting 0 … Failed 3), -1 when it is gone.
  int status_of(const std::string& state) {
    return with_auth([&](auth::AuthState& s) {
      auto found = s.attempts.find(state);
      return found == s.attempts.end() ? -1 : static_cast<int>(found->second.status.index());
    });
  }

  // The id and secret must equal those given to discord_oauth in the constructor, or the fake
  // would turn every exchange down.
  FakeDiscord discord_{"1234", "s3cret"};
  // Stands still unless a test moves it. It is declared before state_, which keeps a pointer to
  // it, and is therefore destroyed after it.
  ManualClock clock_;
  server::AppState state_;
  std::optional<DiscordSettings> settings_ = DiscordSettings{};
  std::string authorize_url_;
};

// Result pages answer 200 whether the sign-in worked or not, so only the body tells the outcomes
// apart.
void expect_page(const server::HttpResponse& response, PageText page) {
  EXPECT_EQ(response.result_int(), 200u);
  EXPECT_EQ(response.body(), login_result_page(page).body());
  EXPECT_EQ(response["Content-Security-Policy"], kResultPageSecurityPolicy);
}

TEST_F(Callback, SignsInOnceAndHandsTheSessionToThePoll) {
  const std::string state = start();
  const std::string back = visit_discord();
  expect_page(callback(back), kSignedInPage);

  const auto token_requests = discord_.requests_to("/api/v10/oauth2/token");
  // The exact values show the hand-over: code-1 came from the redirect and goes into the token
  // request, and at-2 came from the token answer and goes into the user request.
  ASSERT_EQ(token_requests.size(), 1u);
  EXPECT_EQ(token_requests[0].body,
            "grant_type=authorization_code&code=code-1&redirect_uri=http%3A%2F%2F127.0.0.1%3A9000%2Fauth%2Fcallback");
  // HttpAnswer is used here only for its header lookup, on the head of a request. The credentials
  // are the base64 of "1234:s3cret".
  EXPECT_EQ(testing::HttpAnswer{.head = token_requests[0].head}.header("Authorization"), "Basic MTIzNDpzM2NyZXQ=");
  EXPECT_EQ(testing::HttpAnswer{.head = token_requests[0].head}.header("Content-Type"), "application/x-www-form-urlencoded");
  const auto user_requests = discord_.requests_to("/api/v10/users/@me");
  ASSERT_EQ(user_requests.size(), 1u);
  EXPECT_EQ(testing::HttpAnswer{.head = user_requests[0].head}.header("Authorization"), "Bearer at-2");

  std::smatch ready;
  const std::string body = poll(state);
  ASSERT_TRUE(std::regex_match(body, ready, std::regex(R"re(\{"status":"ready","session":"([a-zA-Z0-9]{48})","id":"80351110224678912","name":"Nelly","avatar_url":"([^"]*)"\})re")))
      << body;
  EXPECT_EQ(ready[2].str(), discord_.origin() + kNellyAvatarPath);
  const auth::Identity nelly{.id = "80351110224678912", .name = "Nelly", .avatar_url = ready[2].str()};
  // The token from the poll must already work as a session, and for the same identity the poll
  // reported.
  auto found = run(auth::lookup_session(state_.auth_store, ready[1].str()));
  ASSERT_TRUE(found) << found.error().full();
  EXPECT_EQ(*found, std::optional(nelly));
  // The ready answer was collected above, so the same state is now as unknown as one that was
  // never issued.
  EXPECT_EQ(poll(state), R"({"status":"unknown"})");

  // A reloaded tab: no second exchange, and nothing changes for the one that finished.
  expect_page(callback(back), kFailedPage);
  // The reload was turned away before any exchange, so the count is still the one from the first
  // visit.
  EXPECT_EQ(discord_.requests_to("/api/v10/oauth2/token").size(), 1u);
}

TEST_F(Callback, AnOddUserSignsInAsDiscordDescribesIt) {
  // An empty global_name is kept and not replaced by "bob", and the missing avatar reaches the
  // poll as a JSON null, not as an empty string or an absent field.
  discord_.set_user(R"({"id":"1","username":"bob","global_name":"","avatar":null,"bot":false})");
  const std::string state = start();
  expect_page(callback(visit_discord()), kSignedInPage);
  const std::string body = poll(state);
  EXPECT_TRUE(std::regex_match(body, std::regex(R"re(\{"status":"ready","session":"\w{48}","id":"1","name":"","avatar_url":null\})re")))
      << body;
}

TEST_F(Callback, ExchangeFailuresReachThePollAsTheirOutermostMessage) {
  // An empty token or user leaves that endpoint without a scripted reply. user_asked is false
  // where the exchange must stop before a user request reaches Discord.
  struct Case {
    const char* what;
    std::optional<FakeDiscord::Reply> token, user;
    std::string message;
    bool user_asked = true;
  };
  const auto good_token = FakeDiscord::json(R"({"access_token":"at"})");
  // The message depends on how far the exchange got. A stall before the head is a failed request,
  // while a stall in the body after a good head counts as a malformed response. The token with a
  // line break parses as JSON, but cannot go into an Authorization header, so the user request
  // fails without being sent.
  const Case cases[] = {
      {"token 401", FakeDiscord::json(R"({"error":"invalid_client"})", 401), {}, "Discord rejected the token exchange", false},
      {"token 503", FakeDiscord::json("", 503), {}, "Discord rejected the token exchange", false},
      {"token {}", FakeDiscord::json("{}"), {}, "malformed token response", false},
      {"token not JSON", FakeDiscord::json("<html>"), {}, "malformed token response", false},
      {"token stalls", FakeDiscord::stall(), {}, "token request failed", false},
      {"token body stalls", FakeDiscord::half_body(R"({"access_token":"at"})"), {}, "malformed token response", false},
      {"access token with a line break", FakeDiscord::json(R"({"access_token":"a\nb"})"), {}, "user request failed", false},
      {"user 401", good_token, FakeDiscord::json("{}", 401), "Discord rejected the user request"},
      {"user without username", good_token, FakeDiscord::json(R"({"id":"1"})"), "malformed user response"},
      {"user id a number", good_token, FakeDiscord::json(R"({"id":1,"username":"u"})"), "malformed user response"},
      {"user stalls", good_token, FakeDiscord::stall(), "user request failed"},
      {"user body stalls", good_token, FakeDiscord::half_body(FakeDiscord::kDefaultUser), "malformed user response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both endpoints are scripted anew each time, so no reply from the case before lingers.
    discord_.script_token(c.token);
    discord_.script_user(c.user);
    // One fake serves all the cases and its log keeps growing, so the check below works on the
    // difference.
    const auto users_before = discord_.requests_to("/api/v10/users/@me").size();
    const std::string state = start();
    const auto started = std::chrono::steady_clock::now();
    expect_page(callback(visit_discord()), kFailedPage);
    // With a request limit of 1500 ms, even an exchange whose user request stalls is over well
    // before 5 s. Without a limit on reading the body, the half_body cases would hang here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the exchange outlived its time limit";
    EXPECT_EQ(discord_.requests_to("/api/v10/users/@me").size() - users_before, c.user_asked ? 1u : 0u);
    // The match is exact, so any detail of the underlying cause leaking into the poll would fail
    // it.
    EXPECT_EQ(poll(state), R"({"status":"failed","message":")" + c.message + R"("})");
    // A failure at any stage, even after a good token, must leave no session behind.
    EXPECT_EQ(with_auth([](auth::AuthState& s) { return s.sessions.size(); }), 0u);
  }
}

TEST_F(Callback, DiscordRefusesAnEmptyOrUnknownCode) {
  // An empty code still counts as present, unlike a missing one, which gets kNoCodePage. Both
  // codes are therefore sent on, and the two token requests counted at the end show it.
  for (const char* code : {"", "forged"}) {
    const std::string state = start();
    expect_page(callback("?code=" + std::string(code) + "&state=" + state), kFailedPage);
    EXPECT_EQ(poll(state), R"({"status":"failed","message":"Discord rejected the token exchange"})");
  }
  EXPECT_EQ(discord_.requests_to("/api/v10/oauth2/token").size(), 2u);
}

TEST_F(Callback, AnUnreachableDiscordFailsTheTokenRequest) {
  // Only the API origin changes. The authorisation page still comes from the fake, so the attempt
  // gets as far as the token request and fails there.
  settings_->api_origin = "http://127.0.0.1:1";
  const std::string state = start();
  expect_page(callback(visit_discord()), kFailedPage);
  EXPECT_EQ(poll(state), R"({"status":"failed","message":"token request failed"})");
}

TEST_F(Callback, ARefusalCancelsAWaitingAttemptWithoutAskingDiscord) {
  discord_.deny_authorization(true);
  const std::string state = start();
  const std::string back = visit_discord();
  EXPECT_NE(back.find("error=access_denied"), std::string::npos);
  expect_page(callback(back), kCancelledPage);
  EXPECT_EQ(poll(state), R"({"status":"failed","message":"Login was cancelled"})");

  // With a code as well, the refusal still wins; an attempt already exchanging stays so.
  const std::string second = start();
  // Sets the status by hand, to have an attempt in the middle of an exchange without running one.
  with_auth([&](auth::AuthState& s) {
    s.attempts[second].status = status::Exchanging{};
    return 0;
  });
  expect_page(callback("?code=c&error=x&state=" + second), kCancelledPage);
  // Index 1 is Exchanging: the refusal page is shown, but the running exchange is not cancelled.
  EXPECT_EQ(status_of(second), 1);
  // An empty error is still a refusal, and without a state there is no attempt to cancel.
  expect_page(callback("?error="), kCancelledPage);
  EXPECT_EQ(status_of(second), 1);
  // Covers the whole test, including the callback that carried both a code and an error.
  EXPECT_TRUE(discord_.requests_to("/api/v10/oauth2/token").empty());
}

TEST_F(Callback, WhatCannotBeClaimedIsLeftAlone) {
  const std::string state = start();
  // Without a code or a state.
  expect_page(callback("?state=" + state), kNoCodePage);
  expect_page(callback("?code=c"), kNoCodePage);
  // A state nobody issued.
  expect_page(callback("?code=c&state=unknown"), kFailedPage);
  // Without Discord settings.
  auto oauth = std::exchange(state_.discord_oauth, std::nullopt);
  // The attempt must not be claimed when no exchange could follow. It stays Waiting, so the
  // settings can be put back and the same attempt used below.
  expect_page(callback("?code=c&state=" + state), kFailedPage);
  state_.discord_oauth = oauth;
  // Index 0 is Waiting: none of the callbacks so far has claimed the attempt.
  EXPECT_EQ(status_of(state), 0);

  // A query that cannot be decoded.
  auto refused = callback("?code=a&code=b&state=" + state);
  // This one is a plain 400 naming the field, not a result page, and it is decided before the
  // attempt is touched.
  EXPECT_EQ(refused.result_int(), 400u);
  EXPECT_EQ(refused.body(), "Failed to deserialize query string: duplicate field `code`");
  EXPECT_EQ(status_of(state), 0);

  // An attempt 600 s without a change has expired.
  clock_.advance(600s);
  // The clock has not moved since start(), so the age is exactly 600 s: the limit itself already
  // counts as expired.
  expect_page(callback("?code=c&state=" + state), kFailedPage);
  // The callback removed the expired attempt, before any poll asked for it.
  EXPECT_EQ(status_of(state), -1);
  EXPECT_EQ(poll(state), R"({"status":"unknown"})");
  // Holds for start() too, which only builds the authorisation URL and does not contact Discord.
  EXPECT_TRUE(discord_.requests().empty()) << "Discord was asked";
}

TEST_F(Callback, ASecondVisitDuringTheExchangeLeavesTheFirstAlone) {
  // Opens a window in which the exchange is under way, yet stays well below the 1500 ms request
  // limit so that the first visit still succeeds.
  discord_.set_token_delay(300ms);
  const std::string state = start();
  const std::string back = visit_discord();
  // run() drives one coroutine to its end, so both visits have to overlap inside a single one.
  // target lives in its frame until the first visit has been joined.
  auto pages = run([&]() -> awaitable<std::pair<server::HttpResponse, server::HttpResponse>> {
    auto executor = co_await boost::asio::this_coro::executor;
    const std::string target = "/auth/callback" + back;
    auto first = async::spawn(executor, serve_auth_callback(state_, target, settings_));
    auto exchanging = [&] { return !discord_.requests_to("/api/v10/oauth2/token").empty(); };
    // Once the token request has reached the fake, the first visit is known to hold the attempt.
    // Without this wait the second visit could claim it first and swap the two pages.
    const bool asked = co_await async::testing::eventually(exchanging);
    EXPECT_TRUE(asked);
    // To the poller an attempt being exchanged still looks like a waiting one, and asking does not
    // disturb it.
    auto polled = co_await serve_auth_poll(state_, "/auth/poll?state=" + state);
    EXPECT_EQ(polled.body(), R"({"status":"waiting"})");
    // Fails at once, without waiting for the first visit or settling the attempt as failed.
    auto second = co_await serve_auth_callback(state_, target, settings_);
    auto first_page = co_await first.join();
    co_return std::pair(std::move(first_page.value()), std::move(second));
  }());
  expect_page(pages.first, kSignedInPage);
  expect_page(pages.second, kFailedPage);
  // The second visit's failure page did not overwrite the outcome of the first.
  EXPECT_TRUE(poll(state).starts_with(R"({"status":"ready")"));
  EXPECT_EQ(discord_.requests_to("/api/v10/oauth2/token").size(), 1u);
}

TEST_F(Callback, WritesTheDurableCopyOfTheSession) {
  auto durable = std::make_shared<FakeDurableSessions>();
  state_.auth_store.durable = durable;
  // 900 ms past a whole second: created_at must come out as 1700000000, cut off and not rounded up
  // to 1700000001.
  clock_.set_wall(Clock::WallTime{} + 1'700'000'000'900ms);
  const std::string state = start();
  expect_page(callback(visit_discord()), kSignedInPage);

  std::smatch ready;
  const std::string body = poll(state);
  ASSERT_TRUE(std::regex_search(body, ready, std::regex(R"re("session":"(\w+)")re")));
  // Has to stop the test on failure, because the next line dereferences begin().
  ASSERT_EQ(durable->rows.size(), 1u);
  const auto& [key, row] = *durable->rows.begin();
  // The row is filed under session_row_key() of the token the poll handed out, so a later lookup
  // can derive the key from the token alone.
  EXPECT_EQ(key, auth::session_row_key(ready[1].str()));
  EXPECT_EQ(row.identity.id, "80351110224678912");
  EXPECT_EQ(row.identity.avatar_url, discord_.origin() + kNellyAvatarPath);
  EXPECT_EQ(row.created_at, "1700000000");
}

TEST_F(Callback, AFailedDurableWriteIsLoggedAndTheSignInStands) {
  auto durable = std::make_shared<FakeDurableSessions>();
  durable->refuse = true;
  state_.auth_store.durable = durable;
  const std::string state = start();
  const std::string back = visit_discord();
  std::string logged;
  {
    // Opened only around the callback, so that output from the earlier steps does not count.
    StderrCapture capture;
    expect_page(callback(back), kSignedInPage);
    logged = capture.text();
  }
  // The log gets the whole chain, outermost message first and joined by ": ", on a single line.
  EXPECT_EQ(logged,
            "[auth] session was not persisted: table storage rejected the session write: HTTP status client error (403 "
            "Forbidden)\n");
  // The session in memory is enough for the sign-in; losing the durable copy does not undo it.
  EXPECT_TRUE(poll(state).starts_with(R"({"status":"ready")"));
}

TEST_F(Callback, NothingIsLoggedWithoutDurableSessions) {
  const std::string state = start();
  const std::string back = visit_discord();
  StderrCapture capture;
  expect_page(callback(back), kSignedInPage);
  // Having no durable store is a normal setup, so skipping the write must not be reported as a
  // failure.
  EXPECT_EQ(capture.text(), "");
}

}  // namespace
}  // namespace tandor::relay::signin
