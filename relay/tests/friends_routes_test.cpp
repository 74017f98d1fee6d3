// GET and POST /friends through their handler, the Change body reader, the per-account request
// limiter and the answers of friend errors.

#include "relay/src/friends/friends_routes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/async/tests/support.hpp"
#include "common/clock.hpp"
#include "relay/src/auth/session_store.hpp"
#include "relay/src/friends/change_body.hpp"
#include "relay/src/friends/request_limiter.hpp"
#include "relay/src/server/app_state.hpp"
#include "relay/src/server/request_body.hpp"

namespace tandor::relay::friends {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
namespace http = boost::beast::http;

// Alice has an avatar and Bob has none, so listings made from these two show avatar_url both as a
// string and as null.
const Identity kAlice{.id = "10", .name = "Alice", .avatar_url = "https://cdn.example/a.png"};
const Identity kBob{.id = "9", .name = "Bob", .avatar_url = std::nullopt};
// Refusals that carry a text are expected with this type, while answers with an empty body are
// expected without a Content-Type at all.
const std::string kText = "text/plain; charset=utf-8";

// An absent header comes back as "", which lets a table of expectations state "no Content-Type" as
// an ordinary string.
std::string content_type_of(const server::HttpResponse& response) {
  auto found = response.find(http::field::content_type);
  return found == response.end() ? "" : std::string(found->value());
}

// --- reading the body ---

TEST(ChangeBody, JsonMediaTypes) {
  // The type must be application and the subtype either json or something ending in +json,
  // compared without regard to case. Parameters count too: "application/json; charset" has no
  // value after the name, so the whole header is refused although its media type alone would pass.
  struct Case {
    std::string value;
    bool json;
  };
  const Case cases[] = {
      {"application/json", true},
      {"Application/JSON", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=\"utf-8\"", true},
      {"application/vnd.tandor+json", true},
      {"application/merge-patch+JSON; q=1", true},
      {"text/json", false},
      {"application/jsonx", false},
      {"application/json-seq", false},
      {"application/", false},
      {"application", false},
      {"json", false},
      {"", false},
      {"application/json; charset", false},
      {"application/json garbage", false},
      {"application/json\x01", false},
      {"application/json; name=caf\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_json_media_type(c.value), c.json) << c.value;
}

// Two refusals are kept apart here. Text that is not exactly one complete JSON value answers 400,
// and a well-formed value that does not fit a Change answers 422. A second value after the first,
// as in `{...} {}`, therefore counts as malformed.
TEST(ChangeBody, ReadsEveryAcceptedFormAndTellsMalformedFromMisfitting) {
  struct Case {
    std::string text;
    std::optional<Change> change;
    // Rows that expect a Change leave this at 0, and the loop does not look at it for them.
    unsigned status = 0;       // when refused
    std::string text_start{};  // of the refusal
  };
  const std::string misfit = "failed to deserialize the JSON body into the target type: ";
  const std::string malformed = "failed to parse the request body as JSON: ";
  const std::vector<Case> cases = {
      {R"({"action":"accept","target_id":"9","revision":"abc"})",
       Change{.action = ChangeAction::Accept, .target_id = "9", .revision = "abc"}},
      {R"({"target_id":"9","action":"request"})", Change{.action = ChangeAction::Request, .target_id = "9"}},
      {R"({"action":"remove","target_id":"9","revision":null})",
       Change{.action = ChangeAction::Remove, .target_id = "9"}},
      {R"({"action":{"decline":null},"target_id":"x"})", Change{.action = ChangeAction::Decline, .target_id = "x"}},
      {R"(["cancel","9"])", Change{.action = ChangeAction::Cancel, .target_id = "9"}},
      {R"(["cancel","9","r"])", Change{.action = ChangeAction::Cancel, .target_id = "9", .revision = "r"}},
      {"  {\"action\":\"request\",\"target_id\":\"9\"}\n", Change{.action = ChangeAction::Request, .target_id = "9"}},
      {R"({"\u0061ction":"request","target_id":"9"})", Change{.action = ChangeAction::Request, .target_id = "9"}},
      {"", std::nullopt, 400, malformed},
      {R"({"action":"request")", std::nullopt, 400, malformed},
      {R"({"action":"request","target_id":"9"} {})", std::nullopt, 400, malformed},
      {R"({"action":"Request","target_id":"9"})", std::nullopt, 422,
       misfit +
           "action: unknown variant `Request`, expected one of `request`, `accept`, `decline`, `cancel`, `remove`"},
      {R"({"action":{"accept":1},"target_id":"9"})", std::nullopt, 422, misfit + "action: invalid type"},
      {R"({"action":"request","target_id":9})", std::nullopt, 422,
       misfit + "target_id: invalid type: integer `9`, expected a string"},
      {R"({"action":"request","target_id":"9","revision":5})", std::nullopt, 422, misfit + "revision: invalid type"},
      {R"({"action":"request"})", std::nullopt, 422, misfit + "missing field `target_id`"},
      {R"({"action":"request","target_id":"9","target_id":"8"})", std::nullopt, 422,
       misfit + "duplicate field `target_id`"},
      {R"({"action":"request","target_id":"9","note":1})", std::nullopt, 422, misfit + "unknown field `note`"},
      {R"(["request"])", std::nullopt, 422, misfit + "invalid length 1"},
      {R"(["request","9","r","x"])", std::nullopt, 422, misfit + "invalid length 4"},
      {R"("request")", std::nullopt, 422, misfit + "invalid type: string \"request\", expected struct Change"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_change(c.text);
    if (c.change) {
      // Comparing the whole result with the expected Change also fails cleanly when the read was
      // refused, since a std::expected holding an error equals no value.
      EXPECT_EQ(read, *c.change);
    } else {
      // This has to stop the test on an unexpected success, because error() may not be called on a
      // result that holds a value.
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().status, c.status);
      EXPECT_TRUE(read.error().text.starts_with(c.text_start)) << read.error().text;
    }
  }
}

// --- the handler ---

class FriendsRoutesTest : public async::testing::AsyncTest {
 protected:
  // The auth store must have its shared state and clock before sign_in() runs, since that locks
  // the one and reads the other. A semaphore with a single permit serves as the write lock.
  FriendsRoutesTest() {
    state_.auth_store.auth = std::make_shared<auth::SharedAuthState>();
    state_.auth_store.clock = &clock_;
    state_.friends_permits = std::make_shared<async::Semaphore>(server::kFriendsPermits);
    state_.friend_write_lock = std::make_shared<async::Semaphore>(1);
    state_.social_clock = &clock_;
    sign_in("alice-token", kAlice);
    sign_in("bob-token", kBob);
  }

  // Puts the session straight into the cache the handler looks tokens up in, so no login takes
  // place. Its age counts from the manual clock, the one the auth store reads. The lambda is a
  // temporary whose captures the coroutine uses, and it lives until run() has returned because
  // both stand in one expression.
  void sign_in(const std::string& token, const Identity& identity) {
    run([&]() -> awaitable<void> {
      auto sessions = co_await state_.auth_store.auth->lock();
      auth::CachedSession session{.identity = identity, .created_at = clock_.wall_now()};
      auth::cache_session(*sessions, token, std::move(session));
    }());
  }

  // Writes a profile directly into the social memory, for tests that need an account to be known
  // without a listing of its own first.
  void publish(const Identity& identity) {
    run([&]() -> awaitable<void> {
      auto memory = co_await state_.social_memory->lock();
      memory->profiles[identity.id] = identity;
    }());
  }

  // An empty optional leaves the header out altogether, which is a different case from sending it
  // with an empty value. The head and the body are separate arguments of the handler, so it
  // decides when, and whether, the body is read.
  server::HttpResponse send(http::verb method, std::string body, std::optional<std::string> content_type,
                            std::optional<std::string> authorization) {
    server::HttpRequest head(method, "/friends", 11);
    if (content_type) head.set(http::field::content_type, *content_type);
    if (authorization) head.set(http::field::authorization, *authorization);
    server::StoredBody stored(std::move(body));
    return run(serve_friends(head, stored, state_));
  }

  // The defaults make a well-formed request from Alice, so a test names just what it wants to
  // differ. Pass std::nullopt to drop a header.
  server::HttpResponse post(std::string body, std::optional<std::string> authorization = "Bearer alice-token",
                            std::optional<std::string> content_type = "application/json") {
    return send(http::verb::post, std::move(body), std::move(content_type), std::move(authorization));
  }

  server::HttpResponse get(std::optional<std::string> authorization = "Bearer alice-token") {
    return send(http::verb::get, "", std::nullopt, std::move(authorization));
  }

  // Takes every admission permit until the returned holder goes away.
  std::vector<async::SemaphorePermit> take_all_permits() {
    std::vector<async::SemaphorePermit> held;
    while (auto permit = state_.friends_permits->try_acquire()) held.push_back(std::move(*permit));
    return held;
  }

  // Declared before state_, which keeps pointers to it: members are destroyed in reverse order, so
  // the clock outlives its user.
  ManualClock clock_;
  server::AppState state_;
};

// The order of the checks is shown by rows that break several rules at once. The first has no
// content type, 5000 bytes, no token and no free permit, yet answers 415. The 4097-byte row
// answers 413 despite lacking token and permit, and the row without a free permit answers 429
// although it has no token either.
TEST_F(FriendsRoutesTest, PostChecksTheBodyThenAdmissionThenTheSession) {
  // Bob makes no listing in this test, so his profile is put in by hand for the last row, a
  // request addressed to him.
  publish(kBob);
  const std::string request_bob = R"({"action":"request","target_id":"9"})";
  std::string exactly_4096 = request_bob;
  // JSON allows blanks after the value, so the padded text is still a valid Change. At 4096 bytes
  // it passes the size check and goes on to fail for its lack of a token; one more blank makes the
  // 4097 bytes that are refused.
  exactly_4096.resize(4096, ' ');
  struct Case {
    const char* name;
    std::optional<std::string> content_type;
    std::string body;
    std::optional<std::string> authorization;
    bool permits_taken;
    unsigned status;
    std::string text_start;  // of the body
    std::string content_type_answer;
  };
  const std::vector<Case> cases = {
      {"no content type", std::nullopt, std::string(5000, 'x'), std::nullopt, true, 415, "expected a request", kText},
      {"a content type that is not JSON", "text/plain", request_bob, "Bearer alice-token", false, 415,
       "expected a request", kText},
      {"4097 bytes", "application/json", exactly_4096 + " ", std::nullopt, true, 413,
       "failed to buffer the request body: length limit exceeded", kText},
      {"not JSON", "application/json", "{", std::nullopt, true, 400, "failed to parse the request body as JSON", kText},
      {"not a Change", "application/json", R"({"action":"befriend","target_id":"9"})", std::nullopt, true, 422,
       "failed to deserialize the JSON body into the target type: action: unknown variant `befriend`", kText},
      {"no free permit", "application/json", request_bob, std::nullopt, true, 429, "friend or request limit reached",
       kText},
      {"4096 bytes, no bearer token", "application/json; charset=utf-8", exactly_4096, std::nullopt, false, 401, "",
       ""},
      {"a token of no session", "application/json", request_bob, "Bearer nobody", false, 401,
       "unknown or expired session", kText},
      {"a friend error", "application/json", R"({"action":"request","target_id":"10"})", "Bearer alice-token", false,
       400, "choose another Tandor account", kText},
      {"a friend change", "application/json", request_bob, "Bearer alice-token", false, 204, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the condition so that the permits stay taken while the request runs.
    std::vector<async::SemaphorePermit> held;
    if (c.permits_taken) held = take_all_permits();
    const auto answer = post(c.body, c.authorization, c.content_type);
    EXPECT_EQ(answer.result_int(), c.status);
    EXPECT_TRUE(answer.body().starts_with(c.text_start)) << answer.body();
    // Every string starts with the empty string, so the check above proves nothing for rows that
    // expect no body. They need a comparison of their own.
    if (c.text_start.empty()) {
      EXPECT_EQ(answer.body(), "");
    }
    EXPECT_EQ(content_type_of(answer), c.content_type_answer);
    // The test's own permits go back first. What could still be lacking from the full number below
    // is then a permit the handler kept.
    held.clear();
    EXPECT_EQ(state_.friends_permits->available(), server::kFriendsPermits);  // given back on every path
  }
}

TEST_F(FriendsRoutesTest, ARequestAndItsAcceptanceAsBothAccountsSeeThem) {
  // An account with no relationships still gets all three lists, each as an empty array.
  EXPECT_EQ(get().body(), R"({"friends":[],"incoming":[],"outgoing":[]})");
  EXPECT_EQ(get("Bearer bob-token").result_int(), 200u);  // publishes Bob's profile

  ASSERT_EQ(post(R"({"action":"request","target_id":"9"})").result_int(), 204u);
  const auto alices = get();
  EXPECT_EQ(alices.result_int(), 200u);
  EXPECT_EQ(content_type_of(alices), "application/json");
  const std::string body = alices.body();
  // The text searched for, `"revision":"`, is 12 characters long, so this lands on the first of
  // the 32 revision digits. Were it not found, npos + 12 would wrap round to 11 and the comparison
  // of the whole body below would fail.
  const auto at = body.find("\"revision\":\"") + 12;
  const std::string revision = body.substr(at, 32);
  EXPECT_EQ(body, R"({"friends":[],"incoming":[],"outgoing":[{"id":"9","name":"Bob","avatar_url":null,"revision":")" +
                      revision + "\"}]}");
  // Both sides see the same revision, but each sees the identity of the other: Alice's outgoing
  // entry names Bob and Bob's incoming entry names Alice.
  EXPECT_EQ(
      get("Bearer bob-token").body(),
      R"({"friends":[],"incoming":[{"id":"10","name":"Alice","avatar_url":"https://cdn.example/a.png","revision":")" +
          revision + "\"}],\"outgoing\":[]}");

  // The acceptance quotes the revision Bob was shown. Accepting keeps that revision, since the
  // listings that follow are expected to carry the same one.
  EXPECT_EQ(
      post(R"({"action":"accept","target_id":"10","revision":")" + revision + "\"}", "Bearer bob-token").result_int(),
      204u);
  EXPECT_EQ(get().body(), R"({"friends":[{"id":"9","name":"Bob","avatar_url":null,"revision":")" + revision +
                              R"("}],"incoming":[],"outgoing":[]})");
  // Position 0 makes this a prefix check: Bob's list of friends must open with Alice.
  EXPECT_EQ(get("Bearer bob-token").body().find(R"({"friends":[{"id":"10","name":"Alice")"), 0u);
}

// Calls the sorting and the JSON writer directly, without the handler. Alice is the sender in some
// rows and the recipient in others, and each entry must show the other account. Declined,
// Cancelled and Removed records appear in none of the lists.
TEST_F(FriendsRoutesTest, ListingsSortByNameThenIdAsBytesAndLeaveHistoryOut) {
  auto other = [](std::string id, std::string name) { return Identity{.id = std::move(id), .name = std::move(name)}; };

  const std::vector<Relationship> relationships = {
      {.sender = kAlice, .recipient = other("21", "bob"), .revision = "r1", .state = RelationshipState::Accepted},
      {.sender = other("22", "Bob"), .recipient = kAlice, .revision = "r2", .state = RelationshipState::Accepted},
      {.sender = kAlice, .recipient = other("99", "Same"), .revision = "r3", .state = RelationshipState::Accepted},
      {.sender = other("100", "Same"), .recipient = kAlice, .revision = "r4", .state = RelationshipState::Accepted},
      {.sender = other("23", "Quote \"Q\""),
       .recipient = kAlice,
       .revision = "r5",
       .state = RelationshipState::Pending},
      {.sender = other("24", "Łucja 李"), .recipient = kAlice, .revision = "r6", .state = RelationshipState::Pending},
      {.sender = kAlice, .recipient = other("25", "Zed"), .revision = "r7", .state = RelationshipState::Pending},
      {.sender = kAlice, .recipient = other("26", "Gone"), .revision = "r8", .state = RelationshipState::Declined},
      {.sender = other("27", "Gone"), .recipient = kAlice, .revision = "r9", .state = RelationshipState::Cancelled},
      {.sender = kAlice, .recipient = other("28", "Gone"), .revision = "ra", .state = RelationshipState::Removed},
  };
  // Upper case sorts before lower case as bytes, so Bob and Same come before bob. The two accounts
  // named Same are told apart by id as text, where "100" precedes "99". Quote precedes Łucja
  // because the first byte of Ł in UTF-8 lies above the ASCII letters. Quotes in names are escaped
  // and other scripts are written as they are.
  EXPECT_EQ(snapshot_json(sort_friendships(kAlice.id, relationships)),
            R"({"friends":[)"
            R"({"id":"22","name":"Bob","avatar_url":null,"revision":"r2"},)"
            R"({"id":"100","name":"Same","avatar_url":null,"revision":"r4"},)"
            R"({"id":"99","name":"Same","avatar_url":null,"revision":"r3"},)"
            R"({"id":"21","name":"bob","avatar_url":null,"revision":"r1"}],)"
            R"("incoming":[)"
            R"({"id":"23","name":"Quote \"Q\"","avatar_url":null,"revision":"r5"},)"
            R"({"id":"24","name":"Łucja 李","avatar_url":null,"revision":"r6"}],)"
            R"("outgoing":[{"id":"25","name":"Zed","avatar_url":null,"revision":"r7"}]})");
}

TEST_F(FriendsRoutesTest, ListingRefusals) {
  // No Authorization header and an unknown token both answer 401, but just the second comes with a
  // text.
  EXPECT_EQ(get(std::nullopt).result_int(), 401u);
  EXPECT_EQ(get(std::nullopt).body(), "");
  EXPECT_EQ(get("Bearer nobody").body(), "unknown or expired session");
  {
    // The enclosing block gives the permits back at its end; otherwise the listings after it would
    // be answered 429 as well.
    auto held = take_all_permits();
    const auto refused = get();
    EXPECT_EQ(refused.result_int(), 429u);
    EXPECT_EQ(refused.body(), "friend or request limit reached");
  }

  // sign_in() does not check ids, so it can cache an identity whose id has leading zeros. The
  // refusal then comes from the friends code and not from authentication.
  sign_in("odd-token", Identity{.id = "007", .name = "Odd"});
  const auto odd = get("Bearer odd-token");
  EXPECT_EQ(odd.result_int(), 400u);
  EXPECT_EQ(odd.body(), "invalid account id");
  EXPECT_EQ(content_type_of(odd), kText);

  // Sixty listings per account per window; the sixty-first is refused before any friend data is loaded.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(get("Bearer bob-token").result_int(), 200u) << i;
  // Bob has made no listing before the loop, so this is exactly his sixty-first within the window.
  // The manual clock has not moved, so a slow run cannot let the window end early.
  const auto limited = get("Bearer bob-token");
  EXPECT_EQ(limited.result_int(), 429u);
  EXPECT_EQ(limited.body(), "friend or request limit reached");
  EXPECT_EQ(get().result_int(), 200u);  // Alice has a budget of her own
  clock_.advance(60s);
  EXPECT_EQ(get("Bearer bob-token").result_int(), 200u);
}

TEST_F(FriendsRoutesTest, FriendErrorAnswers) {
  struct Case {
    SocialError error;
    unsigned status;
    std::string body;
  };
  // The storage row wraps its cause in a context that contains a line break, to show that the
  // logged chain is flattened to one line and that none of it reaches the client, who gets a fixed
  // text.
  const Case cases[] = {
      {SocialError::invalid_request("invalid account id"), 400, "invalid account id"},
      {SocialError::not_recipient(), 403, "only the recipient can answer this request"},
      {SocialError::conflict(), 409, "this request changed; refresh and try again"},
      {SocialError::not_found(), 404,
       "friend or request not found; your friend may need to open the updated Tandor once"},
      {SocialError::limit(), 429, "friend or request limit reached"},
      {SocialError::storage(Error("table storage answered 500").context("could not\r\nwrite")), 503,
       "could not save or load friends; try again shortly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ::testing::internal::CaptureStderr();
    const auto answer = social_error_response(c.error);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.result_int(), c.status);
    EXPECT_EQ(answer.body(), c.body);
    EXPECT_EQ(content_type_of(answer), kText);
    // Storage failures are the one kind that logs. For the others the client's text already says
    // everything, and stderr must stay empty.
    if (c.error.kind == SocialErrorKind::Storage) {
      // The prefix is 36 characters long, counting the blank after the colon.
      EXPECT_EQ(err.substr(0, 36), "[friends] storage operation failed: ");
      EXPECT_NE(err.find(": table storage answered 500\n"), std::string::npos) << err;
      EXPECT_EQ(err.find("could not\r\n"), std::string::npos);  // one line, whatever the chain holds
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

// --- the per-account request limiter ---

class RequestLimiterTest : public async::testing::AsyncTest {
 protected:
  RequestLimiterTest() {
    store_.memory = std::make_shared<SharedSocialMemory>();
    store_.clock = &clock_;
  }

  // Each call is a real request against the budget, so asking changes what later calls get. Use
  // window() to look at the state without spending any of it.
  bool allowed(const std::string& id) { return run(check_account_rate(store_, id)).has_value(); }

  // Copies the window out while the lock is held. An empty result means the account is not
  // tracked.
  std::optional<RateWindow> window(const std::string& id) {
    return run([&]() -> awaitable<std::optional<RateWindow>> {
      auto memory = co_await store_.memory->lock();
      auto found = memory->request_windows.find(id);
      if (found == memory->request_windows.end()) co_return std::nullopt;
      co_return found->second;
    }());
  }

  ManualClock clock_;
  SocialStore store_;
};

// The window starts with an account's first request and allows 60. Refused requests neither raise
// the count nor move the start, so a client that keeps trying is not locked out for longer.
TEST_F(RequestLimiterTest, SixtyRequestsInAFixedWindowThatRefusalsDoNotMove) {
  const auto opened = clock_.monotonic_now();
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(allowed("10")) << i;
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(allowed("10"));
  EXPECT_EQ(window("10")->count, 60u);
  EXPECT_EQ(window("10")->start, opened);
  EXPECT_TRUE(allowed("9"));  // counted on its own

  // 59.9 s after the start the window still holds. The further 100 ms make exactly 60 s, at which
  // point it has run out, and the request that finds it so opens a new one with a count of 1.
  clock_.advance(59'900ms);
  EXPECT_FALSE(allowed("10"));
  clock_.advance(100ms);
  EXPECT_TRUE(allowed("10"));
  EXPECT_EQ(window("10")->count, 1u);
  EXPECT_EQ(window("10")->start, clock_.monotonic_now());
}

// The ids 1000 to 5095 fill the table of windows. A new account is then refused without being
// recorded, while the accounts already there go on as before.
TEST_F(RequestLimiterTest, AtMost4096AccountsUntilAWindowRunsOut) {
  for (int i = 0; i < 4096; ++i) ASSERT_TRUE(allowed(std::to_string(1000 + i)));
  EXPECT_FALSE(allowed("10"));
  EXPECT_FALSE(window("10"));
  EXPECT_TRUE(allowed("1000"));  // tracked accounts keep their budget
  // All the windows were opened at the same moment, so they run out together and the next request
  // finds room.
  clock_.advance(60s);
  EXPECT_TRUE(allowed("10"));
  EXPECT_EQ(window("1000"), std::nullopt);  // purged on the way
}

}  // namespace
}  // namespace tandor::relay::friends
