// GET /presence through its handler, with sessions put straight into the session cache, the
// friends graph behind a counting stand-in for the table, and a clock the test moves: the checks
// and their order, the friend classification, and the long poll's waiting, waking and limits.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/async/task.hpp"
#include "common/async/tests/support.hpp"
#include "common/clock.hpp"
#include "relay/src/auth/session_store.hpp"
#include "relay/src/friends/friendship_table.hpp"
#include "relay/src/friends/records.hpp"
#include "relay/src/friends/social_store.hpp"
#include "relay/src/presence/presence_entry.hpp"
#include "relay/src/presence/presence_load.hpp"
#include "relay/src/presence/presence_route.hpp"
#include "relay/src/server/app_state.hpp"

namespace tandor::relay::presence {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
namespace http = boost::beast::http;
using friends::Relationship;
using friends::RelationshipState;

const auth::Identity kAlice{.id = "100", .name = "Alice"};  // the caller
const auth::Identity kFay{.id = "200", .name = "Fay", .avatar_url = "https://cdn.example/f.png"};
const std::string kStranger = "300";
// What an answer that lists no friends must carry as its revision; AnswersThatDoNotWait checks it
// with a wait that names no ids. A request without `wait` gets no revision at all, so it could not
// be used for that check.
const std::string kEmptyRevision = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kText = "text/plain; charset=utf-8";

// Each record gets the revision "r"; the tests here tell records apart by people, state and order,
// not by revision.
Relationship between(const auth::Identity& sender, const auth::Identity& recipient, RelationshipState state) {
  return Relationship{.sender = sender, .recipient = recipient, .revision = "r", .state = state};
}

// Answers every friendship query with the records it holds, in that order, and counts the queries.
class CountingFriendships final : public friends::FriendshipTable {
 public:
  // Replaces the whole list, so nothing of an earlier case stays. The lock is needed because a
  // spawned request can query on another thread while the test swaps the records.
  void set(std::vector<Relationship> records) {
    std::lock_guard lock(mutex_);
    records_ = std::move(records);
  }
  void fail(bool failing) { failing_ = failing; }
  int queries() const { return queries_.load(); }

  // Presence is expected to reach the table only through query_entities. The other overrides
  // answer with an error instead of made-up data, so a stray call shows up as a failure.
  awaitable<friends::TableResult<friends::StoredEntity>> read_entity(std::string, std::string) override {
    co_return std::unexpected(unused());
  }
  awaitable<friends::TableResult<void>> put_entity(std::string, std::string, std::string) override {
    co_return std::unexpected(unused());
  }
  awaitable<friends::TableResult<void>> replace_entity(std::string, std::string, std::string, std::string) override {
    co_return std::unexpected(unused());
  }
  awaitable<friends::TableResult<void>> insert_entity(std::string) override { co_return std::unexpected(unused()); }
  // Ignores its arguments and gives the whole list as a single page. Two records come out as
  // {"value":[first,second]}, in the order given to set(), which
  // TheLastRelationshipRecordWithAPersonDecides depends on.
  awaitable<friends::TableResult<friends::EntityPage>> query_entities(std::string, std::uint32_t,
                                                                      friends::Continuation) override {
    // Counted before the failure check, so a failed query counts too. Tests compare this number to
    // tell whether a request went to storage.
    ++queries_;
    if (failing_) {
      co_return std::unexpected(
          friends::TableError{.kind = friends::TableErrorKind::Other, .error = Error("table down")});
    }
    std::string body = R"({"value":[)";
    // No co_await follows, so the mutex is held only while the body is built and not across a
    // suspension.
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < records_.size(); ++i) {
      if (i > 0) body += ',';
      const Relationship& r = records_[i];
      body += friends::friendship_entity_json(friends::pair_row_key(r.sender.id, r.recipient.id), r);
    }
    body += "]}";
    co_return friends::EntityPage{.body = std::move(body)};
  }

 private:
  static friends::TableError unused() {
    return friends::TableError{.kind = friends::TableErrorKind::Other, .error = Error("not used by presence")};
  }

  std::mutex mutex_;
  std::vector<Relationship> records_;
  // Atomic rather than under the mutex: the test thread sets this flag and reads the counter while
  // requests can be running elsewhere.
  std::atomic<bool> failing_{false};
  std::atomic<int> queries_{0};
};

// A missing header gives "", which is what the refusals without a body are compared with.
std::string content_type_of(const server::HttpResponse& response) {
  auto found = response.find(http::field::content_type);
  return found == response.end() ? "" : std::string(found->value());
}

// Finds the member by its text and takes the 64 characters after the 12 of the marker, without
// checking that they are hex digits. An answer without a revision gives "".
std::string revision_of(const server::HttpResponse& response) {
  const std::string marker = R"("revision":")";
  const auto at = response.body().find(marker);
  return at == std::string::npos ? "" : response.body().substr(at + marker.size(), 64);
}

std::string upper(std::string text) {
  // toupper is undefined for negative values, which a plain char may hold, hence the step through
  // unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Builds the state the route needs and calls serve_presence directly, with no socket between.
// get() suits requests that answer at once. A long poll goes through start(), waiters_reach(), the
// change under test, finishes_within() and finish(): the wait must be under way before the change,
// or the first load would already see it. Two kinds of time are in play: clock_ moves only on
// advance() and rules sessions and deadlines, while the limits of the helpers run on real time.
class PresenceRouteTest : public async::testing::AsyncTest {
 protected:
  PresenceRouteTest() {
    state_.auth_store.auth = std::make_shared<auth::SharedAuthState>();
    // Sessions, the friends store and the route share one clock, so a single advance() ages a
    // session and brings a wait nearer its deadline together. They hold a plain pointer to it;
    // clock_ is declared ahead of state_ and settings_ and so is destroyed after them.
    state_.auth_store.clock = &clock_;
    state_.room_table = std::make_shared<relay::RoomTable>();
    state_.friends_permits = std::make_shared<async::Semaphore>(server::kFriendsPermits);
    state_.presence_permits = std::make_shared<async::Semaphore>(server::kPresencePermits);
    state_.friend_write_lock = std::make_shared<async::Semaphore>(1);
    state_.social_entities = table_;
    state_.social_clock = &clock_;
    settings_.clock = &clock_;
    sign_in("alice", kAlice);
    // The starting point unless a test calls set(): Alice and Fay are friends, and no room is
    // open.
    table_->set({between(kAlice, kFay, RelationshipState::Accepted)});
  }

  // The session is stored under the bare token, while requests send "Bearer " and the token. It
  // dates from the clock's present time, so advancing past auth::kSessionLifetime ends it.
  void sign_in(const std::string& token, const auth::Identity& identity) {
    // The lambda's captures live in a temporary that lasts until the end of this statement. run()
    // comes back only when the coroutine is done, so the references stay valid throughout.
    run([&]() -> awaitable<void> {
      auto sessions = co_await state_.auth_store.auth->lock();
      auth::CachedSession session{.identity = identity, .created_at = clock_.wall_now()};
      auth::cache_session(*sessions, token, std::move(session));
    }());
  }

  server::HttpResponse get(const std::string& target, std::optional<std::string> authorization = "Bearer alice") {
    return run(serve_presence(state_, target, std::move(authorization), settings_));
  }

  async::JoinHandle<server::HttpResponse> start(const std::string& target,
                                                std::optional<std::string> authorization = "Bearer alice") {
    return async::spawn(executor(), serve_presence(state_, target, std::move(authorization), settings_));
  }

  // Joins the task and moves its response out, so call it once per poll. A task that ended in an
  // error is recorded as a failure, and the empty response lets the caller's own checks go on.
  server::HttpResponse finish(async::JoinHandle<server::HttpResponse>& poll) {
    auto answer = run(poll.join());
    if (!answer) {
      ADD_FAILURE() << answer.error().error.full();
      return {};
    }
    return std::move(*answer);
  }

  // Whether the request is still waiting after a while: long enough for several passes.
  static bool still_waiting(const async::JoinHandle<server::HttpResponse>& poll) {
    // This is real time. The manual clock stands still meanwhile, so the wait cannot reach its
    // deadline during the sleep.
    std::this_thread::sleep_for(700ms);
    return !poll.is_finished();
  }

  // Watches without joining, so a poll that hangs costs `limit` and a failed check instead of
  // blocking the test. Tests assert this before finish(), which sets no limit of its own.
  static bool finishes_within(const async::JoinHandle<server::HttpResponse>& poll, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!poll.is_finished()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Waits until `count` requests hold a presence permit.
  bool waiters_reach(std::size_t count) {
    // The match is exact: with one waiter the semaphore must show kPresencePermits - 1, and a
    // second waiter would make the check for one fail.
    auto reached = [&] { return state_.presence_permits->available() == server::kPresencePermits - count; };
    return run(async::testing::eventually(reached, 5s));
  }

  // Acts as a person starting a stream. The version bump and the new room go into one locked
  // section, so whoever takes the lock sees both or neither. `visible_to` holds account ids that
  // may see the host without being friends.
  void host(const std::string& code, const auth::Identity& identity, std::vector<std::string> visible_to = {}) {
    auto section = [&](relay::RoomGuard& guard) {
      guard.bump_version();
      guard.rooms().emplace(code, relay::Room{.visible_to = std::move(visible_to),
                                              .host_name = identity.name,
                                              .host_id = identity.id,
                                              .host_avatar = identity.avatar_url});
    };
    run(state_.room_table->with_lock(std::move(section)));
  }

  // Empties the semaphore and hands the permits to the caller. They go back when the vector is
  // cleared or destroyed, so it must be kept for as long as the shortage should last.
  std::vector<async::SemaphorePermit> take_friends_permits() {
    std::vector<async::SemaphorePermit> held;
    while (auto permit = state_.friends_permits->try_acquire()) held.push_back(std::move(*permit));
    return held;
  }

  ManualClock clock_;
  std::shared_ptr<CountingFriendships> table_ = std::make_shared<CountingFriendships>();
  server::AppState state_;
  PresenceSettings settings_;
};

// The friends permits are all taken and no token is sent, so a handler that looked at permits or
// sign-in first would give 429 or 401. Getting 400 shows that the query is parsed ahead of both.
TEST_F(PresenceRouteTest, AQueryThatDoesNotParseIsRefusedBeforeAdmission) {
  const auto held = take_friends_permits();
  const std::string prefix = "Failed to deserialize query string: ";
  // Keys are compared after percent-decoding: `w%61tching` is `watching`, hence a duplicate. A
  // repeated `ids` counts even with another key between. `wait` without `=` fails like an empty
  // value, and 18446744073709551616 is 2^64, one more than 64 unsigned bits can hold.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/presence?wait=1&wait=2", "duplicate field `wait`"},
      {"/presence?ids=1&since=x&ids=2", "duplicate field `ids`"},
      {"/presence?w%61tching=true&watching=false", "duplicate field `watching`"},
      {"/presence?wait=x", "invalid digit found in string"},
      {"/presence?wait=-1", "invalid digit found in string"},
      {"/presence?wait=+", "invalid digit found in string"},
      {"/presence?wait=1.5", "invalid digit found in string"},
      {"/presence?wait=", "cannot parse integer from empty string"},
      {"/presence?wait", "cannot parse integer from empty string"},
      {"/presence?wait=18446744073709551616", "number too large to fit in target type"},
      {"/presence?watching=yes", "provided string was not `true` or `false`"},
      {"/presence?watching=True", "provided string was not `true` or `false`"},
      // Pairs are read in order: the first problem is the one reported.
      {"/presence?wait=x&wait=1", "invalid digit found in string"},
      {"/presence?watching=1&wait=x", "provided string was not `true` or `false`"},
  };
  for (const auto& [target, message] : cases) {
    SCOPED_TRACE(target);
    const auto answer = get(target, std::nullopt);
    EXPECT_EQ(answer.result_int(), 400);
    EXPECT_EQ(answer.body(), prefix + message);
    EXPECT_EQ(content_type_of(answer), kText);
  }
}

// Several requests break more than one rule, and the answer shows which check comes first: permits
// before the token (429 with no token at all), the session before the number of ids (401 with 257
// ids), and only then the ids and `since`.
TEST_F(PresenceRouteTest, ChecksInTheirOrder) {
  const std::string since = std::string(64, 'a');
  std::string ids_257, ids_256;
  // Ids 1000 to 1256, each five characters with its comma, 1285 characters in all.
  for (int i = 0; i < 257; ++i) ids_257 += std::to_string(1000 + i) + ",";
  // Searching back from size() - 2 = 1283 steps over the final comma and finds the one at 1279;
  // keeping 1280 characters leaves 256 ids. The comma still at the end makes an empty segment,
  // which does not count as a 257th id.
  ids_256 = ids_257.substr(0, ids_257.rfind(',', ids_257.size() - 2) + 1);
  struct Case {
    const char* name;
    std::string target;
    std::optional<std::string> authorization;
    bool permits_taken;
    unsigned status;
    std::string body;
    std::string content_type;
  };
  // A good `since` has 64 hex digits, and the bad ones miss by one character: 63 of them, 65, or
  // 64 with a `g` in front. The case of 257 ids with a session has a well-formed `since`, so its
  // 400 is about the ids.
  const std::vector<Case> cases = {
      {"no free permit, even without a token", "/presence", std::nullopt, true, 429, "friend or request limit reached",
       kText},
      {"no Authorization", "/presence", std::nullopt, false, 401, "", ""},
      {"another scheme", "/presence", "bearer alice", false, 401, "", ""},
      {"no session", "/presence", "Bearer nobody", false, 401, "unknown or expired session", kText},
      {"257 ids and no session", "/presence?ids=" + ids_257, "Bearer nobody", false, 401,
       "unknown or expired session", kText},
      {"257 ids", "/presence?ids=" + ids_257 + "&wait=20&since=" + since, "Bearer alice", false, 400, "too many ids",
       kText},
      {"since of 63 digits", "/presence?wait=1&since=" + since.substr(1), "Bearer alice", false, 400,
       "invalid since revision", kText},
      {"since of 65 digits", "/presence?wait=1&since=" + since + "a", "Bearer alice", false, 400,
       "invalid since revision", kText},
      {"since with a g", "/presence?wait=1&since=g" + since.substr(1), "Bearer alice", false, 400,
       "invalid since revision", kText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<async::SemaphorePermit> held;
    if (c.permits_taken) held = take_friends_permits();
    const auto answer = get(c.target, c.authorization);
    EXPECT_EQ(answer.result_int(), c.status);
    EXPECT_EQ(answer.body(), c.body);
    EXPECT_EQ(content_type_of(answer), c.content_type);
    // The test gives back its own permits first, so the next check sees only what the refused
    // request might still hold.
    held.clear();
    EXPECT_EQ(state_.friends_permits->available(), server::kFriendsPermits);
  }
  EXPECT_EQ(table_->queries(), 0);  // none of them got as far as the friend list

  const auto accepted = get("/presence?ids=" + ids_256);
  EXPECT_EQ(accepted.result_int(), 200);
  // One brace opens the answer and one opens each entry. Nobody is hosting here, and an offline
  // entry has no object inside it, so the count is 257.
  EXPECT_EQ(std::count(accepted.body().begin(), accepted.body().end(), '{'), 1 + 256);
}

// Once the cases begin, nothing moves the clock or changes a room, so a request that waited would
// have nothing to end it: each answer has to come from the first load.
TEST_F(PresenceRouteTest, AnswersThatDoNotWait) {
  host("ABC-DEF", kFay);
  const std::string fay_live =
      R"({"id":"200","name":"Fay","avatar_url":"https://cdn.example/f.png","state":"live","code":"ABC-DEF"})";
  const std::string a = R"({"id":"a","state":"offline"})", b = R"({"id":"b","state":"offline"})";
  struct Case {
    const char* name;
    std::string target;
    std::string body;  // without the revision member
    bool revision;
  };
  // In the third case `%20%E2%80%83` is a space and an em space, trimmed to nothing and dropped,
  // and `+a+` becomes `a`, which leaves a, b, a. With wait 0 the request is no long poll, so
  // `since=zz` goes unchecked and no revision is sent. Sixty-four `F` is a well-formed revision,
  // just not the current one.
  const std::vector<Case> cases = {
      {"no query at all", "/presence", R"({"friends":[])", false},
      {"ids absent, waiting", "/presence?wait=20", R"({"friends":[])", true},
      {"segments trimmed, empty ones dropped, repeats kept", "/presence?ids=a,,b,%20%E2%80%83,+a+",
       "{\"friends\":[" + a + "," + b + "," + a + "]", false},
      {"wait 0 ignores a malformed since", "/presence?ids=200&wait=0&since=zz", "{\"friends\":[" + fay_live + "]",
       false},
      {"a wait without since answers at once", "/presence?ids=200&wait=20", "{\"friends\":[" + fay_live + "]", true},
      {"a since of blanks counts as none", "/presence?ids=200&wait=20&since=+%20+", "{\"friends\":[" + fay_live + "]",
       true},
      {"a since that differs answers at once", "/presence?ids=200&wait=20&since=" + std::string(64, 'F'),
       "{\"friends\":[" + fay_live + "]", true},
      {"unknown keys are ignored", "/presence?ids=b&mood=x&wait=0", "{\"friends\":[" + b + "]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int queries = table_->queries();
    const auto answer = get(c.target);
    EXPECT_EQ(answer.result_int(), 200);
    EXPECT_EQ(content_type_of(answer), "application/json");
    if (c.revision) {
      ASSERT_TRUE(answer.body().starts_with(c.body + ",\"revision\":\"")) << answer.body();
      // 79 is the length of what follows: 13 characters of `,"revision":"`, 64 of the revision and
      // 2 of `"}`.
      EXPECT_EQ(answer.body().size(), c.body.size() + 79);
    } else {
      // The expected bodies stop short of the closing brace because a revision may come before it.
      EXPECT_EQ(answer.body(), c.body + "}");
    }
    EXPECT_EQ(table_->queries(), queries + 1);  // the friend list is read even for no ids
  }
  EXPECT_EQ(revision_of(get("/presence?wait=20")), kEmptyRevision);
}

TEST_F(PresenceRouteTest, WatchingIsReportedOnlyWhenAsked) {
  host("WWW-WWW", auth::Identity{.id = "900", .name = "Host"});
  // Puts Fay's account into the room as a viewer, straight in the table. at() needs the room that
  // host() has just opened, and the version can stay as it is because no request is waiting.
  auto section = [](relay::RoomGuard& guard) {
    auto watch = async::make_watch(false);
    auto flag = std::make_shared<async::WatchSender<bool>>(std::move(watch.sender));
    guard.rooms().at("WWW-WWW").viewers.emplace(
        "00000001", relay::Viewer{.account_id = "200", .handle = relay::PeerHandle{.close_flag = std::move(flag)}});
  };
  run(state_.room_table->with_lock(std::move(section)));
  // Unless asked for, watching looks the same as being away, so the first two answers are
  // identical. When it is reported, the entry gives the state but neither a name nor the room's
  // code.
  EXPECT_EQ(get("/presence?ids=200").body(), R"({"friends":[{"id":"200","state":"offline"}]})");
  EXPECT_EQ(get("/presence?ids=200&watching=false").body(), R"({"friends":[{"id":"200","state":"offline"}]})");
  EXPECT_EQ(get("/presence?ids=200&watching=true").body(), R"({"friends":[{"id":"200","state":"watching"}]})");
}

TEST_F(PresenceRouteTest, FriendErrorsGetTheirAnswers) {
  sign_in("odd", auth::Identity{.id = "007", .name = "Odd"});
  // The session is valid and the table still works at this point, so the 400 is about the account
  // id alone.
  const auto odd = get("/presence?ids=200", "Bearer odd");
  EXPECT_EQ(odd.result_int(), 400);
  EXPECT_EQ(odd.body(), "invalid account id");

  table_->fail(true);
  const auto down = get("/presence?ids=200");
  EXPECT_EQ(down.result_int(), 503);
  // The table's own message, "table down", does not reach the client.
  EXPECT_EQ(down.body(), "could not save or load friends; try again shortly");
  EXPECT_EQ(content_type_of(down), kText);
}

TEST_F(PresenceRouteTest, SharesTheAccountsRequestBudget) {
  // The clock stands still, so none of the 60 requests can age out of the budget, and the next one
  // is over it.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(get("/presence?ids=200").result_int(), 200) << i;
  const auto refused = get("/presence?ids=200");
  EXPECT_EQ(refused.result_int(), 429);
  // The same words as when the friends permits run out, though here they are free: the answer does
  // not say which limit was met.
  EXPECT_EQ(refused.body(), "friend or request limit reached");
  sign_in("fay", kFay);
  EXPECT_EQ(get("/presence?ids=100", "Bearer fay").result_int(), 200);  // another account's budget
}

TEST_F(PresenceRouteTest, TheLastRelationshipRecordWithAPersonDecides) {
  host("VIS-IBL", kFay, {kAlice.id});  // names Alice, so Fay is shown unless they are related otherwise
  const auth::Identity kCara{.id = "250", .name = "Cara"};
  struct Case {
    const char* name;
    std::vector<Relationship> records;
    PresenceState expected;
  };
  // The open room names Alice, which is enough when no record links the two. A record takes over
  // from that: Accepted shows Fay, while Pending, Declined, Cancelled and Removed hide her. The
  // two cases with two records hold the same pair in opposite order, so only their order can
  // explain the different results.
  const std::vector<Case> cases = {
      {"none", {}, PresenceState::Live},
      {"accepted", {between(kFay, kAlice, RelationshipState::Accepted)}, PresenceState::Live},
      {"pending", {between(kAlice, kFay, RelationshipState::Pending)}, PresenceState::Offline},
      {"declined", {between(kAlice, kFay, RelationshipState::Declined)}, PresenceState::Offline},
      {"cancelled", {between(kFay, kAlice, RelationshipState::Cancelled)}, PresenceState::Offline},
      {"removed", {between(kFay, kAlice, RelationshipState::Removed)}, PresenceState::Offline},
      {"accepted, then removed",
       {between(kAlice, kFay, RelationshipState::Accepted), between(kFay, kAlice, RelationshipState::Removed)},
       PresenceState::Offline},
      {"removed, then accepted",
       {between(kFay, kAlice, RelationshipState::Removed), between(kAlice, kFay, RelationshipState::Accepted)},
       PresenceState::Live},
      {"someone else's records", {between(kAlice, kCara, RelationshipState::Pending)}, PresenceState::Live},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    table_->set(c.records);
    const std::vector<std::string> ids{kFay.id};
    // Calls the loader itself, below the route, so sessions and query parsing play no part.
    auto loaded = run(load_presence(state_, kAlice, ids, false));
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->entries.size(), 1u);
    EXPECT_EQ(loaded->entries[0].state, c.expected);
    // The revision follows from the entries alone, which is what lets a client compare an earlier
    // answer with a later one.
    EXPECT_EQ(loaded->revision, presence_revision(loaded->entries));
    EXPECT_EQ(loaded->account_id, kAlice.id);
  }
}

TEST_F(PresenceRouteTest, AWaitingRequestAnswersWhenAFriendStartsHosting) {
  // A wait without `since` answers at once, and its revision stands for the present state, Fay
  // offline. The poll then waits from there.
  const std::string revision = revision_of(get("/presence?ids=200&wait=20"));
  // The revision as sent back in upper case is the same revision.
  auto poll = start("/presence?ids=200&wait=20&since=" + upper(revision));
  ASSERT_TRUE(waiters_reach(1));
  EXPECT_EQ(state_.friends_permits->available(), server::kFriendsPermits);  // a waiter holds none
  // Had the upper-case revision not matched, the request would have answered at once.
  ASSERT_TRUE(still_waiting(poll));

  const auto started = std::chrono::steady_clock::now();
  host("LIV-EEE", kFay);
  ASSERT_TRUE(finishes_within(poll, 2s));  // the clock never reaches the deadline: the room woke it
  const auto took = std::chrono::steady_clock::now() - started;
  // Goes into the test report for information; the limit that decides is the 2 s above.
  RecordProperty("answer_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  const auto answer = finish(poll);
  EXPECT_EQ(answer.result_int(), 200);
  const std::string fay_live =
      R"({"id":"200","name":"Fay","avatar_url":"https://cdn.example/f.png","state":"live","code":"LIV-EEE"})";
  EXPECT_TRUE(answer.body().starts_with("{\"friends\":[" + fay_live + "],\"revision\":\""))
      << answer.body();
  EXPECT_NE(revision_of(answer), revision);
  EXPECT_EQ(state_.presence_permits->available(), server::kPresencePermits);
}

TEST_F(PresenceRouteTest, RoomChangesThatLeaveTheAnswerAloneReadNoStorage) {
  const std::string revision = revision_of(get("/presence?ids=200&wait=20"));
  auto poll = start("/presence?ids=200&wait=999&since=" + revision);  // held at most 20 s
  ASSERT_TRUE(waiters_reach(1));
  // The baseline for the counts below: the stranger's room adds no query, Fay's first room adds
  // one, her second none and the deadline one, 2 in all.
  const int loaded_once = table_->queries();

  // Alice asked about 200 only, so a room of 300 cannot change her answer and must not cost a
  // query.
  host("STR-ANG", auth::Identity{.id = kStranger, .name = "Stranger"});
  ASSERT_TRUE(still_waiting(poll));
  EXPECT_EQ(table_->queries(), loaded_once);

  // The friendship ends unseen; the rooms then say Fay is live, so the friend list is read again,
  // which says she is not to be shown: the answer is unchanged, and the request waits on.
  table_->set({between(kAlice, kFay, RelationshipState::Removed)});
  // Has to come after the records are replaced: a reload that still found the friendship would
  // answer with Fay live.
  host("FAY-AAA", kFay);
  ASSERT_TRUE(still_waiting(poll));
  EXPECT_EQ(table_->queries(), loaded_once + 1);
  // From then on it judges rooms by the list it read last.
  host("FAY-BBB", kFay);
  ASSERT_TRUE(still_waiting(poll));
  EXPECT_EQ(table_->queries(), loaded_once + 1);

  clock_.advance(20s);
  ASSERT_TRUE(finishes_within(poll, 2s));
  const auto answer = finish(poll);
  EXPECT_EQ(answer.result_int(), 200);
  // The same entry again with the revision the client sent, which tells it that nothing has
  // changed.
  EXPECT_EQ(answer.body(), R"({"friends":[{"id":"200","state":"offline"}],"revision":")" + revision + "\"}");
  EXPECT_EQ(table_->queries(), loaded_once + 2);  // the deadline reloads once
}

TEST_F(PresenceRouteTest, ASessionThatEndsDuringTheWaitIsRefusedAtTheReload) {
  const std::string revision = revision_of(get("/presence?ids=200&wait=20"));
  auto poll = start("/presence?ids=200&wait=20&since=" + revision);
  ASSERT_TRUE(waiters_reach(1));
  // Takes the clock past the end of the session. When the deadline makes the request load again,
  // the session is checked anew, although it was good when the wait began.
  clock_.advance(auth::kSessionLifetime + 1s);
  // The wait holds its permit a moment before it reads the clock for its deadline; should it read
  // the clock after the jump, the next 20 s end it.
  bool ended = finishes_within(poll, 1s);
  for (int step = 0; step < 5 && !ended; ++step) {
    clock_.advance(20s);
    ended = finishes_within(poll, 1s);
  }
  ASSERT_TRUE(ended);
  const auto answer = finish(poll);
  EXPECT_EQ(answer.result_int(), 401);
  EXPECT_EQ(answer.body(), "unknown or expired session");
}

TEST_F(PresenceRouteTest, AReloadThatFindsNoFriendsPermitIsRefused) {
  // Shortened so that the refusal falls within the 2 s checked below, and set before start(),
  // which passes the settings on.
  settings_.reload_permit_wait = 50ms;
  const std::string revision = revision_of(get("/presence?ids=200&wait=20"));
  auto poll = start("/presence?ids=200&wait=20&since=" + revision);
  ASSERT_TRUE(waiters_reach(1));
  // Taken only once the poll is waiting, because its first load needs a permit too. A waiter holds
  // none, so this gets them all, and `held` has to last until the poll has answered.
  const auto held = take_friends_permits();
  clock_.advance(20s);
  ASSERT_TRUE(finishes_within(poll, 2s));
  const auto answer = finish(poll);
  EXPECT_EQ(answer.result_int(), 429);
  EXPECT_EQ(answer.body(), "friend or request limit reached");
}

TEST_F(PresenceRouteTest, AWaitEndsWhenItsClientLeaves) {
  std::atomic<bool> left{false};
  // The hook refers to a local variable, so the poll has to be over before the test returns.
  settings_.client_left = [&left] { return left.load(); };
  const std::string revision = revision_of(get("/presence?ids=200&wait=20"));
  auto poll = start("/presence?ids=200&wait=20&since=" + revision);
  ASSERT_TRUE(waiters_reach(1));
  const int queries = table_->queries();
  EXPECT_TRUE(still_waiting(poll));

  // Neither the clock nor a room changes from here on, so only the hook can end the wait.
  left = true;
  ASSERT_TRUE(finishes_within(poll, 2s)) << "the wait went on for a client that had left";
  EXPECT_FALSE(finish(poll).keep_alive());
  EXPECT_EQ(state_.presence_permits->available(), server::kPresencePermits);
  EXPECT_EQ(table_->queries(), queries) << "storage was read for nobody";
}

TEST_F(PresenceRouteTest, AtMost512RequestsWaitAndTheyLeaveTheFriendsPermitsFree) {
  // 16 accounts, so no account runs out of its 60 requests.
  std::vector<std::string> tokens;
  // The 512 polls are dealt out in turn, 32 to each account. The first account also asks for the
  // revision and the second makes the refused request, so the highest total is 33, well below 60.
  for (int account = 0; account < 16; ++account) {
    const std::string id = std::to_string(5000 + account);
    sign_in("t" + id, auth::Identity{.id = id, .name = "User " + id});
    tokens.push_back("Bearer t" + id);
  }
  // One revision serves all 16 accounts, because each of them sees the same single entry, 200
  // offline.
  const std::string revision = revision_of(get("/presence?ids=200&wait=20", tokens[0]));
  const std::string target = "/presence?ids=200&wait=20&since=" + revision;
  std::vector<async::JoinHandle<server::HttpResponse>> polls;
  for (std::size_t i = 0; i < server::kPresencePermits; ++i) {
    polls.push_back(start(target, tokens[i % tokens.size()]));
    // Each poll has to be waiting before the next one starts, which keeps their first loads from
    // competing for the friends permits.
    ASSERT_TRUE(waiters_reach(i + 1)) << i;
  }
  EXPECT_EQ(state_.friends_permits->available(), server::kFriendsPermits);

  const auto refused = get(target, tokens[1]);
  // When the places for waiting are full the answer is a 503 with no body, unlike the 429 with a
  // text for the friends permits.
  EXPECT_EQ(refused.result_int(), 503);
  EXPECT_EQ(refused.body(), "");
  EXPECT_EQ(content_type_of(refused), "");
  // The refused request must not have ended one that was already waiting.
  for (const auto& poll : polls) EXPECT_FALSE(poll.is_finished());

  // One step takes all the waits to their deadline, so their reloads now compete for the friends
  // permits.
  clock_.advance(20s);
  for (auto& poll : polls) {
    const auto answer = finish(poll);
    EXPECT_EQ(answer.result_int(), 200);
    EXPECT_EQ(revision_of(answer), revision);
  }
  // finish() has joined each task by now, so a permit missing here would be one that was not given
  // back.
  EXPECT_EQ(state_.presence_permits->available(), server::kPresencePermits);
  EXPECT_EQ(state_.friends_permits->available(), server::kFriendsPermits);
}

}  // namespace
}  // namespace tandor::relay::presence
