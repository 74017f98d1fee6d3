// The friends graph's records and storage: memory mode directly, table mode against an in-test
// table that keeps entities and ETags the way the table service does.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/async/tests/support.hpp"
#include "common/clock.hpp"
#include "common/json/reader.hpp"
#include "relay/src/auth/session_store.hpp"
#include "relay/src/friends/friend_actions.hpp"
#include "relay/src/friends/friend_query.hpp"
#include "relay/src/friends/friends_routes.hpp"
#include "relay/src/friends/records.hpp"
#include "relay/src/friends/social_store.hpp"
#include "relay/src/server/request_body.hpp"

namespace tandor::relay::friends {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

// The ids are chosen so that byte order and numeric order disagree: "10" comes before "9" as text,
// which gives this pair the row key "10-9" throughout these tests.
const Identity kAlice{.id = "10", .name = "Alice", .avatar_url = "https://cdn.example/a.png"};
const Identity kBob{.id = "9", .name = "Bob", .avatar_url = std::nullopt};

// Alice is the sender, so Bob is the one who can answer. The fixed default revision lets two calls
// produce equal records.
Relationship pending_from_alice(std::string revision = "0123456789abcdef0123456789abcdef") {
  return Relationship{
      .sender = kAlice, .recipient = kBob, .revision = std::move(revision), .state = RelationshipState::Pending};
}

// --- records ---

TEST(FriendRecords, AccountIdsAreCanonicalNonZeroU64Decimals) {
  struct Case {
    std::string id;
    bool valid;
  };
  // Both ends of the range are covered: 18446744073709551615 is the largest 64-bit value and
  // passes, and one more does not fit. An accepted id has a single spelling, so signs, blanks and
  // leading zeros are refused. Ids also end up between quotes in a query filter, where anything
  // but digits would change its meaning.
  const Case cases[] = {
      {"1", true},
      {"42", true},
      {"18446744073709551615", true},
      {"0", false},
      {"007", false},
      {"+7", false},
      {"-7", false},
      {"", false},
      {" 7", false},
      {"7 ", false},
      {"7a", false},
      {"18446744073709551616", false},
      {"99999999999999999999", false},
      {"' or 1 eq 1 or '", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_account_id(c.id), c.valid) << c.id;
}

// The smaller id in byte order goes first, so both accounts arrive at the same row whichever of
// them acts. With 123 and 45, '1' is less than '4', hence "123-45" even though 45 is the smaller
// number.
TEST(FriendRecords, PairRowKeysAreByteOrderedAndIndependentOfWhoActs) {
  EXPECT_EQ(pair_row_key("9", "10"), "10-9");
  EXPECT_EQ(pair_row_key("10", "9"), "10-9");
  EXPECT_EQ(pair_row_key("123", "45"), "123-45");
  EXPECT_EQ(pair_row_key("45", "123"), "123-45");
  EXPECT_EQ(pair_row_key("12", "123"), "12-123");  // a proper prefix is smaller
  EXPECT_TRUE(is_valid_pair_row_key("10-9"));
  EXPECT_FALSE(is_valid_pair_row_key("9-10"));  // not in byte order: never built by pair_row_key
  EXPECT_FALSE(is_valid_pair_row_key("9-9"));
  EXPECT_FALSE(is_valid_pair_row_key("10-9')"));
}

TEST(FriendRecords, RevisionsAre32FreshLowercaseHexDigits) {
  std::set<std::string> seen;
  // A repeated revision would leave the set smaller than the number of rounds, which is what the
  // size check after the loop looks at.
  for (int i = 0; i < 200; ++i) {
    const std::string revision = new_revision();
    ASSERT_EQ(revision.size(), 32u);
    EXPECT_EQ(revision.find_first_not_of("0123456789abcdef"), std::string::npos) << revision;
    seen.insert(revision);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// The exact text matters because it is stored inside a table entity, and other tests compare
// entity bodies built from it. An identity without an avatar is written with an explicit null.
TEST(FriendRecords, RelationshipJsonHasItsKeysInOrderAndReadsBack) {
  const Relationship relationship = pending_from_alice();
  const std::string text = relationship_json(relationship);
  EXPECT_EQ(text,
            "{\"sender\":{\"id\":\"10\",\"name\":\"Alice\",\"avatar_url\":\"https://cdn.example/a.png\"},"
            "\"recipient\":{\"id\":\"9\",\"name\":\"Bob\",\"avatar_url\":null},"
            "\"revision\":\"0123456789abcdef0123456789abcdef\",\"state\":\"pending\"}");
  EXPECT_EQ(parse_relationship(text), relationship);
  EXPECT_EQ(identity_json(kBob), "{\"id\":\"9\",\"name\":\"Bob\",\"avatar_url\":null}");
}

TEST(FriendRecords, RelationshipReadingRules) {
  const std::string alice = R"({"id":"10","name":"Alice","avatar_url":"https://cdn.example/a.png"})";
  // Bob's object has no avatar_url and must still read back equal to kBob, so an absent avatar and
  // a null one mean the same.
  const std::string bob = R"({"id":"9","name":"Bob"})";
  const std::string rev = "\"0123456789abcdef0123456789abcdef\"";
  // Pieces are spliced in as raw JSON: a state name needs its own quotes, and extra has to begin
  // with a comma. An empty recipient stands for Bob.
  auto object = [&](std::string state, std::string extra = "", std::string recipient = "") {
    if (recipient.empty()) recipient = bob;
    return "{\"sender\":" + alice + ",\"recipient\":" + recipient + ",\"revision\":" + rev + ",\"state\":" + state +
           extra + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    std::optional<RelationshipState> state;  // none: refused
    std::string error{};                     // the start of the refusal
  };
  // Reading accepts more than writing produces. The array form goes by position, for the record as
  // sender, recipient, revision, state and for an identity as id, name, avatar. Unknown keys are
  // skipped, but a known key given twice is refused, as is a required one left out.
  const Case cases[] = {
      {"state by name", object("\"accepted\""), RelationshipState::Accepted},
      {"state as a null-valued object", object("{\"removed\":null}"), RelationshipState::Removed},
      {"an extra key is skipped", object("\"declined\"", ",\"note\":[1,2]"), RelationshipState::Declined},
      {"array form", "[" + alice + ",[\"9\",\"Bob\",null]," + rev + ",\"cancelled\"]", RelationshipState::Cancelled},
      {"state in another case", object("\"Pending\""), std::nullopt,
       "unknown variant `Pending`, expected one of `pending`, `accepted`, `declined`, `cancelled`, `removed`"},
      {"state object with a value", object("{\"pending\":1}"), std::nullopt, "invalid type: integer `1`"},
      {"a key twice", object("\"pending\"", ",\"revision\":\"x\""), std::nullopt, "duplicate field `revision`"},
      {"no revision", "{\"sender\":" + alice + ",\"recipient\":" + bob + ",\"state\":\"pending\"}", std::nullopt,
       "missing field `revision`"},
      {"identity without a name", object("\"pending\"", "", R"({"id":"9"})"), std::nullopt, "missing field `name`"},
      {"identity with a key twice", object("\"pending\"", "", R"({"id":"9","name":"B","id":"8"})"), std::nullopt,
       "duplicate field `id`"},
      {"text after the value", object("\"pending\"") + " x", std::nullopt, "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parse_relationship(c.text);
    if (c.state) {
      ASSERT_TRUE(read.has_value()) << read.error().to_string();
      EXPECT_EQ(read->state, *c.state);
      EXPECT_EQ(read->sender, kAlice);
      EXPECT_EQ(read->recipient, kBob);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_TRUE(read.error().message.starts_with(c.error)) << read.error().message;
    }
  }
}

// --- an in-test table ---

TableError table_error(TableErrorKind kind, std::string message) {
  return TableError{.kind = kind, .error = Error(std::move(message))};
}

// Text that is not JSON, a property that is absent and one that is not a string all give an empty
// string, so the fake table never fails on a body it is handed.
std::string property(const std::string& body, const char* name) {
  auto value = json::parse(body);
  const json::Value* found = value ? value->find(name) : nullptr;
  return found && found->is_string() ? found->as_string() : std::string();
}

// Keeps entities under (PartitionKey, RowKey) with an ETag that changes on every write, and
// answers 404, 409 and 412 where the table service would. Tests may script other answers.
class FakeTable final : public FriendshipTable {
 public:
  struct Entity {
    std::string etag;
    std::string body;
  };
  // Every field has a default, so an expected call can name just the fields that matter, and the
  // comparison then also proves that the others were empty.
  struct Call {
    std::string what{};  // read, put, replace, insert, query
    std::string key{};   // "pk/rk" for entity calls
    std::string etag{};
    std::string body{};
    friend bool operator==(const Call&, const Call&) = default;
  };
  struct Query {
    std::string filter;
    std::uint32_t top;
    Continuation continuation;
  };

  // The call is recorded before any answer is chosen, so failed attempts are counted too. A
  // scripted failure comes ahead of the lookup, and the scripted ETags apply to entities that
  // exist.
  awaitable<TableResult<StoredEntity>> read_entity(std::string pk, std::string rk) override {
    calls.push_back({.what = "read", .key = pk + "/" + rk});
    if (read_failure) co_return std::unexpected(*read_failure);
    auto found = entities.find({pk, rk});
    if (found == entities.end()) co_return std::unexpected(table_error(TableErrorKind::NotFound, "status 404"));
    StoredEntity answer{.etag = found->second.etag, .body = found->second.body};
    if (etag_answer) answer.etag = *etag_answer;
    // Comes after the replacement ETag and so wins when both are set.
    if (answer_without_etag) answer.etag = std::nullopt;
    co_return answer;
  }

  // Writes without a condition, over whatever is there. Relationships do not go this way; they use
  // the replace and insert calls below, which can lose to another writer.
  awaitable<TableResult<void>> put_entity(std::string pk, std::string rk, std::string body) override {
    calls.push_back({.what = "put", .key = pk + "/" + rk, .body = body});
    if (put_failure) co_return std::unexpected(*put_failure);
    store(pk, rk, std::move(body));
    co_return TableResult<void>{};
  }

  awaitable<TableResult<void>> replace_entity(std::string pk, std::string rk, std::string body,
                                              std::string etag) override {
    calls.push_back({.what = "replace", .key = pk + "/" + rk, .etag = etag, .body = body});
    // Runs after the caller's read and before the ETag check, the gap in which another relay could
    // write. The hook is emptied before it is called, so it fires once by default and may still
    // install itself again from inside; emptying it afterwards would wipe that out.
    if (before_write) std::exchange(before_write, nullptr)(*this);
    if (write_failure) co_return std::unexpected(*write_failure);
    auto found = entities.find({pk, rk});
    // A row that is gone answers NotFound and not Conflict, a difference that write_friendship
    // must keep.
    if (found == entities.end()) co_return std::unexpected(table_error(TableErrorKind::NotFound, "status 404"));
    // The ETag must be that of the current version. After any write in between it no longer
    // matches and the replacement is refused with nothing stored.
    if (found->second.etag != etag) {
      co_return std::unexpected(table_error(TableErrorKind::Conflict, "status 412: precondition failed"));
    }
    store(pk, rk, std::move(body));
    co_return TableResult<void>{};
  }

  awaitable<TableResult<void>> insert_entity(std::string body) override {
    // An insert gets no key arguments, so the keys are taken from the entity body itself.
    const std::string pk = property(body, "PartitionKey"), rk = property(body, "RowKey");
    calls.push_back({.what = "insert", .key = pk + "/" + rk, .body = body});
    if (before_write) std::exchange(before_write, nullptr)(*this);
    if (write_failure) co_return std::unexpected(*write_failure);
    // An insert never overwrites. Of two writers that both saw no record, the later one gets this
    // conflict.
    if (entities.contains({pk, rk})) {
      co_return std::unexpected(table_error(TableErrorKind::Conflict, "status 409: entity already exists"));
    }
    store(pk, rk, std::move(body));
    co_return TableResult<void>{};
  }

  // Answers in a fixed order: an optional stall, then the scripted pages, then a result worked out
  // from the stored entities. The row limit is recorded for the tests to look at but does not cut
  // the computed answer short.
  awaitable<TableResult<EntityPage>> query_entities(std::string filter, std::uint32_t top,
                                                    Continuation continuation) override {
    calls.push_back({.what = "query"});
    queries.push_back({filter, top, continuation});
    if (stall_queries) co_await async::sleep_for(1h);
    if (!pages.empty()) {
      auto page = std::move(pages.front());
      pages.pop_front();
      co_return page;
    }
    // Unscripted: every friendship entity whose SenderId or RecipientId the filter names, in one page.
    std::string rows;
    // The map is ordered by partition and row key, so rows come out in that order as well.
    for (const auto& [key, entity] : entities) {
      if (key.first != kFriendshipPartition) continue;
      const std::string sender = property(entity.body, "SenderId"), recipient = property(entity.body, "RecipientId");
      // The filter is not parsed. The filter that each row's sender and recipient would need is
      // built and compared as text, so a row matches when the query was made for either of them.
      if (filter != friendship_filter(sender) && filter != friendship_filter(recipient)) continue;
      rows += (rows.empty() ? "" : ",") + entity.body;
    }
    co_return EntityPage{.body = "{\"value\":[" + rows + "]}"};
  }

  // The write counter is shared by the whole table, so the first write gets W/"datetime'1'" and no
  // later write repeats an ETag, even one that stores the same body. Tests also call this directly
  // to set up rows, which leaves no trace in the recorded calls.
  void store(const std::string& pk, const std::string& rk, std::string body) {
    entities[{pk, rk}] = Entity{.etag = "W/\"datetime'" + std::to_string(++writes) + "'\"", .body = std::move(body)};
  }

  int count(const std::string& what) const {
    int n = 0;
    for (const Call& call : calls) n += call.what == what;
    return n;
  }

  std::map<std::pair<std::string, std::string>, Entity> entities;
  std::vector<Call> calls;
  std::vector<Query> queries;
  std::deque<TableResult<EntityPage>> pages;  // answered first, in order
  // This failure and the two after it stay in force until a test resets them, so every attempt of
  // a retry loop meets the same answer.
  std::optional<TableError> read_failure;
  std::optional<TableError> put_failure;
  std::optional<TableError> write_failure;  // replaces and inserts
  std::optional<std::string> etag_answer;   // replaces the ETag of every read answer
  bool answer_without_etag = false;
  std::function<void(FakeTable&)> before_write;  // another writer, once, between a read and a write
  bool stall_queries = false;
  int writes = 0;
};

class TableStoreTest : public async::testing::AsyncTest {
 protected:
  // The store and the fixture share one fake: tests script it through table_ while the code under
  // test reaches it through store_.table. A test that swaps in a fresh fake must assign both, or
  // it would script one table and query another.
  TableStoreTest() {
    store_.table = table_;
    store_.memory = std::make_shared<SharedSocialMemory>();
    store_.friend_write_lock = std::make_shared<async::Semaphore>(1);
    store_.clock = &clock_;
  }

  void put_friendship(const Relationship& relationship) {
    const std::string key = pair_row_key(relationship.sender.id, relationship.recipient.id);
    table_->store(kFriendshipPartition, key, friendship_entity_json(key, relationship));
  }
  void put_profile(const Identity& identity) {
    table_->store(kProfilePartition, identity.id, profile_entity_json(identity));
  }
  // Looks into the fake without going through the store, so the call counts stay as they were. An
  // absent row and one without a readable relationship both give an empty result; a body that is
  // not JSON at all throws from value().
  std::optional<Relationship> stored_friendship(const std::string& key) {
    auto found = table_->entities.find({kFriendshipPartition, key});
    if (found == table_->entities.end()) return std::nullopt;
    auto relationship = parse_social_entity(json::parse(found->second.body).value());
    return relationship ? std::optional(*relationship) : std::nullopt;
  }

  SocialResult<std::vector<Relationship>> query(const std::string& id) { return run(query_friendships(store_, id)); }

  // `n` friendship rows of account 1 with accounts 2, 3, …, as one query answer body.
  static std::string rows_body(int first, int n) {
    std::string rows;
    // Row i pairs account 1 with account i + 2, so the other account is never 1 itself and pages
    // built from separate ranges share no row. For example, first 2 and n 1 give the single pair
    // of 1 and 4.
    for (int i = first; i < first + n; ++i) {
      const Relationship r{.sender = {.id = "1", .name = "One"},
                           .recipient = {.id = std::to_string(i + 2), .name = "N"},
                           .revision = "r",
                           .state = RelationshipState::Declined};
      rows += (rows.empty() ? "" : ",") + friendship_entity_json(pair_row_key("1", r.recipient.id), r);
    }
    return "{\"value\":[" + rows + "]}";
  }

  std::shared_ptr<FakeTable> table_ = std::make_shared<FakeTable>();
  ManualClock clock_;
  SocialStore store_;
};

// --- table mode: single entities ---

TEST_F(TableStoreTest, EntityReadsKeepTheETagAndRefuseWhatTheyCannotTrust) {
  put_friendship(pending_from_alice());
  auto read = run(read_friendship(store_, "10-9"));
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->relationship, pending_from_alice());
  // put_friendship() was the first write to this table, hence version 1.
  EXPECT_EQ((*read)->etag, "W/\"datetime'1'\"");
  EXPECT_EQ(table_->calls.back(), (FakeTable::Call{.what = "read", .key = "friendship/10-9"}));

  auto absent = run(read_friendship(store_, "12-34"));
  // Two layers are told apart: the read succeeded, and what it found is nothing. An absent record
  // is an ordinary answer here, not an error.
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());

  struct Case {
    const char* name;
    std::optional<std::string> etag;
    std::string body;
    std::string error;
  };
  // The ETag is checked before the body: `{}` has no social data either, yet the first two rows
  // must complain about the ETag. The last row is sound as an entity, but the text in Data lacks
  // the fields of a relationship.
  const Case cases[] = {
      {"no ETag", std::nullopt, "{}", "table response has no ETag"},
      {"ETag with a control byte", "W/\"1\x01\"", "{}", "table response has an ETag that is not visible ASCII"},
      {"body not JSON", "e", "{\"Data\":", "table entity is not valid JSON"},
      {"Data a number", "e", "{\"Data\":5}", "table entity has no social data"},
      {"entity not an object", "e", "[\"Data\"]", "table entity has no social data"},
      {"Data not a Relationship", "e", "{\"Data\":\"{\\\"state\\\":\\\"pending\\\"}\"}", "invalid social entity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written into the map directly so that the row has a known ETag and a body that the normal
    // writers would not produce.
    table_->entities[{kFriendshipPartition, "10-9"}] = FakeTable::Entity{.etag = "e", .body = c.body};
    table_->answer_without_etag = !c.etag;
    table_->etag_answer = c.etag;
    auto failed = run(read_friendship(store_, "10-9"));
    ASSERT_FALSE(failed.has_value());
    ASSERT_EQ(failed.error().kind, SocialErrorKind::Storage);
    EXPECT_EQ(failed.error().cause->message(), c.error);
  }
  // The fake is put back to plain answers before the next part scripts a failed request.
  table_->answer_without_etag = false;
  table_->etag_answer = std::nullopt;

  table_->read_failure = table_error(TableErrorKind::Other, "could not reach table storage");
  auto unreachable = run(read_friendship(store_, "10-9"));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error(), SocialError::storage(Error("could not reach table storage")));
}

// The Data property holds JSON as a string, so the record's text is escaped once more inside the
// entity.
std::string quoted(const std::string& text) {
  std::string out;
  json::write_json_string(out, text);
  return out;
}

TEST_F(TableStoreTest, WritesReplaceTheHeldVersionOrInsertAndTellConcurrencyFromFailure) {
  const Relationship first = pending_from_alice();
  // The held ETag decides the kind of write: without one the record is inserted, with one that
  // very version is replaced.
  const std::optional<std::string> none;
  EXPECT_EQ(run(write_friendship(store_, "10-9", first, none)), WriteOutcome::Written);
  EXPECT_EQ(table_->calls.back(),
            (FakeTable::Call{.what = "insert",
                             .key = "friendship/10-9",
                             .body = "{\"PartitionKey\":\"friendship\",\"RowKey\":\"10-9\",\"SenderId\":\"10\","
                                     "\"RecipientId\":\"9\",\"Data\":" +
                                     quoted(relationship_json(first)) + "}"}));
  // Another relay created the pair first: 409.
  EXPECT_EQ(run(write_friendship(store_, "10-9", first, none)), WriteOutcome::ConcurrencyFailure);

  Relationship accepted = first;
  accepted.state = RelationshipState::Accepted;
  // The refused insert above stored nothing, so the record is still at version 1. The replacement
  // moves it to version 2, which makes this same ETag stale for the write that follows.
  const std::optional<std::string> held = "W/\"datetime'1'\"";
  EXPECT_EQ(run(write_friendship(store_, "10-9", accepted, held)), WriteOutcome::Written);
  EXPECT_EQ(table_->calls.back().what, "replace");
  EXPECT_EQ(table_->calls.back().etag, *held);
  EXPECT_EQ(stored_friendship("10-9"), accepted);
  // The version it held has been replaced since: 412.
  EXPECT_EQ(run(write_friendship(store_, "10-9", first, held)), WriteOutcome::ConcurrencyFailure);
  EXPECT_EQ(stored_friendship("10-9"), accepted);

  // A record that vanished, or any other refusal, is a storage failure and not retried as a race.
  const std::optional<std::string> gone = "W/\"x\"";
  // There is no row 12-34, so the replacement answers NotFound. Reporting that as a lost race
  // would send the caller into a pointless retry.
  auto vanished = run(write_friendship(store_, "12-34", first, gone));
  ASSERT_FALSE(vanished.has_value());
  EXPECT_EQ(vanished.error().kind, SocialErrorKind::Storage);
  table_->write_failure = table_error(TableErrorKind::Other, "table storage answered 500");
  EXPECT_EQ(run(write_friendship(store_, "10-9", first, none)),
            std::unexpected(SocialError::storage(Error("table storage answered 500"))));
}

TEST_F(TableStoreTest, ProfilesAreWrittenWhenNewOrChangedAndReadFromTheTable) {
  ASSERT_TRUE(run(save_profile(store_, kAlice)).has_value());
  ASSERT_EQ(table_->count("put"), 1);
  EXPECT_EQ(table_->calls.back(), (FakeTable::Call{.what = "put",
                                                   .key = "profile/10",
                                                   .body = "{\"PartitionKey\":\"profile\",\"RowKey\":\"10\",\"Data\":" +
                                                           quoted(identity_json(kAlice)) + "}"}));
  // The profile equals the one remembered from the last successful save, so the table is not
  // contacted.
  ASSERT_TRUE(run(save_profile(store_, kAlice)).has_value());
  EXPECT_EQ(table_->count("put"), 1);  // unchanged: nothing written

  Identity moved = kAlice;
  moved.avatar_url = std::nullopt;
  ASSERT_TRUE(run(save_profile(store_, moved)).has_value());
  EXPECT_EQ(table_->count("put"), 2);
  // The read goes to the table even though the cache holds this profile; the call recorded last
  // shows it.
  EXPECT_EQ(run(read_profile(store_, "10")), moved);
  EXPECT_EQ(table_->calls.back().key, "profile/10");
  // An absent profile is an error, unlike an absent friendship, which reads as an empty result.
  EXPECT_EQ(run(read_profile(store_, "12")), std::unexpected(SocialError::not_found()));

  // A failed write leaves the cache as it was, so the next call tries again.
  table_->put_failure = table_error(TableErrorKind::Other, "could not reach table storage");
  // The cache holds the profile without an avatar at this point, so saving Alice's full one is a
  // change. The failed attempt is the third recorded put and the retry the fourth. Had the failure
  // updated the cache, the retry would have been taken for unchanged and skipped.
  EXPECT_EQ(run(save_profile(store_, kAlice)),
            std::unexpected(SocialError::storage(Error("could not reach table storage"))));
  table_->put_failure.reset();
  ASSERT_TRUE(run(save_profile(store_, kAlice)).has_value());
  EXPECT_EQ(table_->count("put"), 4);

  Identity invalid = kAlice;
  // A leading zero makes the id invalid, and the refusal comes before any request to the table.
  invalid.id = "010";
  EXPECT_EQ(run(save_profile(store_, invalid)), std::unexpected(SocialError::invalid_request("invalid account id")));
  EXPECT_EQ(table_->count("put"), 4);

  table_->entities[{kProfilePartition, "12"}] = FakeTable::Entity{.etag = "e", .body = "{\"Data\":7}"};
  EXPECT_EQ(run(read_profile(store_, "12")).error().cause->message(), "table entity has no social data");
  table_->entities[{kProfilePartition, "12"}] = FakeTable::Entity{.etag = "e", .body = "{\"Data\":\"{}\"}"};
  const auto unreadable = run(read_profile(store_, "12"));
  ASSERT_FALSE(unreadable.has_value());
  ASSERT_TRUE(unreadable.error().cause.has_value());
  const Error& cause = *unreadable.error().cause;
  EXPECT_EQ(cause.message(), "invalid social entity");
  // The chain runs from the outer message to its cause. The stored text is `{}`, and column 2 is
  // the closing brace, where the reader finds that id never came.
  EXPECT_EQ(cause.chain().at(1), "missing field `id` at line 1 column 2");
}

TEST_F(TableStoreTest, AFullProfileCacheDropsAnotherEntryInTableMode) {
  run([&]() -> awaitable<void> {
    auto memory = co_await store_.memory->lock();
    // Fills the cache directly to its capacity. The ids start at 1000 so that none of them is
    // Alice's "10".
    for (std::size_t i = 0; i < kProfileCapacity; ++i) {
      const std::string id = std::to_string(1000 + i);
      memory->profiles[id] = Identity{.id = id, .name = "n"};
    }
  }());
  ASSERT_TRUE(run(save_profile(store_, kAlice)).has_value());
  const auto [size, has_alice] = run([&]() -> awaitable<std::pair<std::size_t, bool>> {
    auto memory = co_await store_.memory->lock();
    co_return std::pair(memory->profiles.size(), memory->profiles.contains("10"));
  }());
  // The size is unchanged with Alice in it, so one of the earlier entries had to go. The table
  // keeps the lasting copy in this mode, so dropping an entry loses no data; in memory mode a full
  // map refuses the save instead.
  EXPECT_EQ(size, kProfileCapacity);
  EXPECT_TRUE(has_alice);
}

// --- table mode: the friend query ---

TEST_F(TableStoreTest, AnAccountWithoutRelationshipsTakesOneRequest) {
  auto listed = query("42");
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
  ASSERT_EQ(table_->queries.size(), 1u);
  EXPECT_EQ(table_->queries[0].filter, "PartitionKey eq 'friendship' and (SenderId eq '42' or RecipientId eq '42')");
  EXPECT_EQ(table_->queries[0].top, 256u);
  EXPECT_TRUE(table_->queries[0].continuation.empty());

  // The id is checked before it becomes part of a filter, and the count of queries stays at one.
  EXPECT_EQ(query("4' or PartitionKey ne '"), std::unexpected(SocialError::invalid_request("invalid account id")));
  EXPECT_EQ(table_->queries.size(), 1u);  // never sent
}

TEST_F(TableStoreTest, ListsRowsWhereTheAccountIsSenderOrRecipient) {
  Relationship accepted = pending_from_alice();
  accepted.state = RelationshipState::Accepted;
  put_friendship(accepted);
  const Relationship incoming{.sender = {.id = "11", .name = "Carol"},
                              .recipient = kAlice,
                              .revision = "r",
                              .state = RelationshipState::Removed};
  put_friendship(incoming);
  const Relationship others{.sender = {.id = "11", .name = "Carol"}, .recipient = kBob, .revision = "s"};
  put_friendship(others);
  auto listed = query("10");
  ASSERT_TRUE(listed.has_value());
  // The row keys are "10-11" and "10-9". '1' comes before '9', so Carol's row is first although it
  // was stored second. The removed record is in the result: the query returns the whole history,
  // and sorting it out is left to the listing. The row of Carol and Bob does not involve account
  // 10.
  EXPECT_EQ(*listed, (std::vector<Relationship>{incoming, accepted}));  // in the table's row order
}

TEST_F(TableStoreTest, ContinuationHeadersComeBackAsParametersInTheirOrder) {
  // Either key alone is enough to continue, and the four pages cover the cases: partition key
  // alone, both, row key alone, none. What page n returns is sent with query n + 1, so the
  // expectations below are one index ahead of the pages.
  table_->pages.push_back(EntityPage{.body = rows_body(0, 2), .next_partition_key = "1!12!ZnJpZW5kc2hpcA--"});
  table_->pages.push_back(EntityPage{.body = rows_body(2, 1), .next_partition_key = "a", .next_row_key = "b"});
  table_->pages.push_back(EntityPage{.body = rows_body(3, 1), .next_row_key = "c"});
  table_->pages.push_back(EntityPage{.body = rows_body(4, 1)});
  auto listed = query("1");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 5u);
  ASSERT_EQ(table_->queries.size(), 4u);
  EXPECT_EQ(table_->queries[1].continuation, (Continuation{{"NextPartitionKey", "1!12!ZnJpZW5kc2hpcA--"}}));
  EXPECT_EQ(table_->queries[2].continuation, (Continuation{{"NextPartitionKey", "a"}, {"NextRowKey", "b"}}));
  EXPECT_EQ(table_->queries[3].continuation, (Continuation{{"NextRowKey", "c"}}));
  for (const auto& sent : table_->queries) EXPECT_EQ(sent.filter, friendship_filter("1"));
}

TEST_F(TableStoreTest, QueryBoundsAndUnreadableAnswers) {
  struct Case {
    const char* name;
    std::vector<TableResult<EntityPage>> pages;
    std::size_t rows;     // when it succeeds
    std::string error{};  // otherwise
    std::size_t requests = 0;
  };
  // Page i starts at row i * rows_each, so no row repeats. Each page but the last names a
  // continuation, and last_continues makes the last one do so too, as if the table never finished.
  auto pages_of = [](int count, int rows_each, bool last_continues) {
    std::vector<TableResult<EntityPage>> pages;
    for (int i = 0; i < count; ++i) {
      EntityPage page{.body = rows_body(i * rows_each, rows_each)};
      if (i + 1 < count || last_continues) page.next_partition_key = "p" + std::to_string(i);
      pages.push_back(page);
    }
    return pages;
  };
  // 16 pages of 256 rows make exactly the 4096 that are allowed. With pages of 200, twenty hold
  // 4000 rows, and the 97th row of the twenty-first is one too many. The number of answers is
  // limited separately: 32 that all continue hold just 32 rows, yet no thirty-third request is
  // sent.
  const std::vector<Case> cases = {
      {"4096 rows in 16 full pages", pages_of(16, 256, false), 4096, "", 16},
      {"a 4097th row in the middle of a page", pages_of(21, 200, false), 0, "friend history exceeds query limit", 21},
      {"32 answers that all continue", pages_of(32, 1, true), 0, "friend query exceeded continuation limit", 32},
      {"no entity list", {EntityPage{.body = "{\"items\":[]}"}}, 0, "table query has no entity list", 1},
      {"entity list not an array", {EntityPage{.body = "{\"value\":{}}"}}, 0, "table query has no entity list", 1},
      {"answer not JSON", {EntityPage{.body = "{\"value\":["}}, 0, "table query answer is not valid JSON", 1},
      {"a row without social data",
       {EntityPage{.body = "{\"value\":[{\"RowKey\":\"1-2\"}]}"}},
       0,
       "table entity has no social data",
       1},
      {"a continuation header with a control byte",
       {EntityPage{.body = rows_body(0, 1), .next_row_key = "a\nb"}},
       0,
       "table continuation header is not visible ASCII",
       1},
      {"a failed request",
       {std::unexpected(table_error(TableErrorKind::Other, "table storage answered 403"))},
       0,
       "table storage answered 403",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh table for each row keeps the request count at zero to begin with and drops pages
    // that an earlier row left unread.
    table_ = std::make_shared<FakeTable>();
    store_.table = table_;
    table_->pages.assign(c.pages.begin(), c.pages.end());
    auto listed = query("1");
    EXPECT_EQ(table_->queries.size(), c.requests);
    if (c.error.empty()) {
      ASSERT_TRUE(listed.has_value()) << listed.error().cause->full();
      EXPECT_EQ(listed->size(), c.rows);
    } else {
      ASSERT_FALSE(listed.has_value());
      ASSERT_EQ(listed.error().kind, SocialErrorKind::Storage);
      EXPECT_EQ(listed.error().cause->message(), c.error);
    }
  }
}

TEST_F(TableStoreTest, AStalledTableFailsTheQueryAtItsDeadline) {
  // The deadline runs in real time, not on the manual clock, so it is kept short. The fake sleeps
  // for an hour, which makes the generous bound of 5 s below enough to prove that the query was
  // cut off.
  store_.query_deadline = 50ms;
  table_->stall_queries = true;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(query("1"), std::unexpected(SocialError::storage(Error("friend query timed out"))));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// --- table mode: friend actions under concurrency ---

class TableActionTest : public TableStoreTest {
 protected:
  // Runs one action as the given caller, straight against the store, with no session or request
  // around it.
  SocialResult<void> act(const Identity& caller, ChangeAction action, std::string target,
                         std::optional<std::string> revision) {
    const Change change{.action = action, .target_id = std::move(target), .revision = std::move(revision)};
    return run(apply_friend_action(store_, caller, change));
  }

  // The same text as the default of pending_from_alice(), so an answer that quotes it matches the
  // stored request.
  const std::string revision_ = "0123456789abcdef0123456789abcdef";
};

TEST_F(TableActionTest, WhenEveryWriteIsAnswered412TheActionMakesFourAttemptsThenConflicts) {
  put_friendship(pending_from_alice(revision_));
  table_->write_failure = table_error(TableErrorKind::Conflict, "status 412: precondition failed");
  EXPECT_EQ(act(kBob, ChangeAction::Accept, "10", revision_), std::unexpected(SocialError::conflict()));
  // Each attempt reads the record again before it writes, so reads and replacements come in equal
  // numbers.
  EXPECT_EQ(table_->count("read"), 4);
  EXPECT_EQ(table_->count("replace"), 4);
  for (const auto& call : table_->calls) {
    if (call.what == "replace") {
      // The refused writes changed nothing, so each new read returns version 1 again.
      EXPECT_EQ(call.etag, "W/\"datetime'1'\"");
    }
  }

  // Two lost races, then the write goes through on the third attempt.
  table_ = std::make_shared<FakeTable>();
  store_.table = table_;
  put_friendship(pending_from_alice(revision_));
  // Counts down the writes of the other relay. The first call leaves 1 and installs the hook
  // again, the second leaves 0 and does not, so the third replacement finds the ETag it has just
  // read.
  int races = 2;
  // Held in a named std::function and captured by reference, since the hook has to refer to itself
  // to be installed again.
  std::function<void(FakeTable&)> race = [&](FakeTable& fake) {
    // The same record written again: only its ETag moves on.
    fake.store(kFriendshipPartition, "10-9", fake.entities[{kFriendshipPartition, "10-9"}].body);
    if (--races > 0) fake.before_write = race;
  };
  table_->before_write = race;
  ASSERT_TRUE(act(kBob, ChangeAction::Accept, "10", revision_).has_value());
  EXPECT_EQ(table_->count("replace"), 3);
  EXPECT_EQ(stored_friendship("10-9")->state, RelationshipState::Accepted);
}

TEST_F(TableActionTest, ARetryDecidesAfreshOnWhatTheOtherWriterLeft) {
  put_friendship(pending_from_alice(revision_));
  // Another relay takes the request back between this action's read and its write.
  table_->before_write = [&](FakeTable&) {
    // Same request and revision, but already cancelled. The write moves the ETag on, so Bob's
    // first replacement fails.
    Relationship cancelled = pending_from_alice(revision_);
    cancelled.state = RelationshipState::Cancelled;
    put_friendship(cancelled);
  };
  EXPECT_EQ(act(kBob, ChangeAction::Accept, "10", revision_), std::unexpected(SocialError::conflict()));
  // The second read finds a cancelled request, which can no longer be accepted, so the action ends
  // in a conflict without a second write. Repeating the first decision would have turned Alice's
  // cancellation into a friendship.
  EXPECT_EQ(table_->count("read"), 2);
  EXPECT_EQ(table_->count("replace"), 1);
  EXPECT_EQ(stored_friendship("10-9")->state, RelationshipState::Cancelled);
}

TEST_F(TableActionTest, AnInsertThatLosesTo409ReadsThePairAgain) {
  put_profile(kAlice);
  put_profile(kBob);
  // Bob's request reaches another relay first.
  const Relationship bobs{.sender = kBob, .recipient = kAlice, .revision = revision_};
  table_->before_write = [&](FakeTable&) { put_friendship(bobs); };
  // Alice saw no record and tries an insert, which loses to Bob's. Reading again shows a request
  // between the same two accounts, and the action counts as done with nothing more written.
  ASSERT_TRUE(act(kAlice, ChangeAction::Request, "9", std::nullopt).has_value());
  EXPECT_EQ(table_->count("insert"), 1);
  EXPECT_EQ(stored_friendship("10-9"), bobs);  // left as the winner wrote it
}

TEST_F(TableActionTest, ThroughPostFriendsTheLostRacesAnswer409) {
  put_friendship(pending_from_alice(revision_));
  table_->write_failure = table_error(TableErrorKind::Conflict, "status 412: precondition failed");
  server::AppState state;
  state.auth_store.auth = std::make_shared<auth::SharedAuthState>();
  state.auth_store.clock = &clock_;
  state.friends_permits = std::make_shared<async::Semaphore>(32);
  state.friend_write_lock = store_.friend_write_lock;
  // Handing the fake to the application state is what makes the handler work against a table and
  // not in memory.
  state.social_entities = table_;
  state.social_clock = &clock_;
  run([&]() -> awaitable<void> {
    auto sessions = co_await state.auth_store.auth->lock();
    auth::CachedSession session{.identity = kBob, .created_at = clock_.wall_now()};
    auth::cache_session(*sessions, "bob-token", std::move(session));
  }());

  server::HttpRequest head(boost::beast::http::verb::post, "/friends", 11);
  head.set(boost::beast::http::field::content_type, "application/json");
  head.set(boost::beast::http::field::authorization, "Bearer bob-token");
  // Bob quotes the right revision of a request that is still pending, so the refused writes are
  // the sole reason for the 409.
  server::StoredBody body(R"({"action":"accept","target_id":"10","revision":")" + revision_ + "\"}");
  const server::HttpResponse answer = run(serve_friends(head, body, state));
  EXPECT_EQ(answer.result_int(), 409u);
  EXPECT_EQ(answer.body(), "this request changed; refresh and try again");
  EXPECT_EQ(table_->count("replace"), 4);

  // A listing whose query fails logs the cause and keeps it off the wire.
  head.method(boost::beast::http::verb::get);
  // write_failure is still set, but it touches just replacements and inserts, so what fails the
  // listing is this scripted answer to its query.
  table_->pages.push_back(std::unexpected(table_error(TableErrorKind::Other, "could not reach table storage")));
  server::StoredBody no_body("");
  ::testing::internal::CaptureStderr();
  const server::HttpResponse listing = run(serve_friends(head, no_body, state));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[friends] storage operation failed: could not reach table storage\n");
  EXPECT_EQ(listing.result_int(), 503u);
  EXPECT_EQ(listing.body(), "could not save or load friends; try again shortly");
}

// --- memory mode ---

class MemoryStoreTest : public async::testing::AsyncTest {
 protected:
  // No table is set, which selects memory mode. The calls tested here do not need the clock or the
  // write lock either.
  MemoryStoreTest() { store_.memory = std::make_shared<SharedSocialMemory>(); }
  SocialStore store_;
};

// Each write raises a record's version by one, beginning at 1, and its decimal text plays the part
// of the ETag.
TEST_F(MemoryStoreTest, TheVersionStandsInForTheETag) {
  const Relationship first = pending_from_alice();
  const std::optional<std::string> none, one = "1", two = "2";
  auto absent = run(read_friendship(store_, "10-9"));
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  // Holding a version of a record that does not exist counts as a lost race here, while table mode
  // reports a storage failure for a row that has vanished.
  EXPECT_EQ(run(write_friendship(store_, "10-9", first, one)), WriteOutcome::ConcurrencyFailure);  // nothing to hold
  EXPECT_EQ(run(write_friendship(store_, "10-9", first, none)), WriteOutcome::Written);
  auto read = run(read_friendship(store_, "10-9"));
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->etag, "1");
  EXPECT_EQ((*read)->relationship, first);

  Relationship accepted = first;
  accepted.state = RelationshipState::Accepted;
  EXPECT_EQ(run(write_friendship(store_, "10-9", first, none)), WriteOutcome::ConcurrencyFailure);  // exists
  EXPECT_EQ(run(write_friendship(store_, "10-9", accepted, one)), WriteOutcome::Written);
  EXPECT_EQ(run(write_friendship(store_, "10-9", first, one)), WriteOutcome::ConcurrencyFailure);  // stale
  EXPECT_EQ(run(read_friendship(store_, "10-9"))->value().relationship, accepted);
  EXPECT_EQ(run(read_friendship(store_, "10-9"))->value().etag, "2");
  // This takes an accepted record back to pending. The store checks the version and nothing else;
  // which changes of state are allowed is decided by the friend actions.
  EXPECT_EQ(run(write_friendship(store_, "10-9", first, two)), WriteOutcome::Written);
}

TEST_F(MemoryStoreTest, FullMapsRefuseNewEntriesWithLimit) {
  run([&]() -> awaitable<void> {
    auto memory = co_await store_.memory->lock();
    for (std::size_t i = 0; i < kRelationshipCapacity; ++i) {
      // Account 1 is paired with 2, 3 and so on, so "1-2" is taken and "10-9" is not. The version
      // is set to 1 by hand because these records did not go through a write.
      memory->relationships[pair_row_key("1", std::to_string(i + 2))] = StoredRelationship{.version = 1};
    }
    for (std::size_t i = 0; i < kProfileCapacity; ++i) {
      const std::string id = std::to_string(1000 + i);
      memory->profiles[id] = Identity{.id = id, .name = "n"};
    }
  }());
  const Relationship first = pending_from_alice();
  const std::optional<std::string> none, one = "1";
  // Nothing is dropped to make room, since in this mode the map holds the only copy of each
  // relationship. The same goes for the profiles below.
  EXPECT_EQ(run(write_friendship(store_, "10-9", first, none)), std::unexpected(SocialError::limit()));
  EXPECT_EQ(run(write_friendship(store_, "1-2", first, one)), WriteOutcome::Written);  // an existing pair still changes

  EXPECT_EQ(run(save_profile(store_, kAlice)), std::unexpected(SocialError::limit()));
  // The first id of the filled profiles, so the save changes an entry and needs no new room.
  Identity known{.id = "1000", .name = "renamed"};
  EXPECT_TRUE(run(save_profile(store_, known)).has_value());
  EXPECT_EQ(run(read_profile(store_, "1000")), known);
}

}  // namespace
}  // namespace tandor::relay::friends
