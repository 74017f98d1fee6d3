// The table and blob clients against a real storage emulator: the signatures must satisfy it, the
// ETag conditions must hold, and sessions must survive a cold cache.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "common/async/tests/support.hpp"
#include "common/clock.hpp"
#include "common/json/reader.hpp"
#include "relay/src/auth/session_store.hpp"
#include "relay/src/auth/tokens.hpp"
#include "relay/src/storage/blob_client.hpp"
#include "relay/src/storage/session_rows.hpp"
#include "relay/src/storage/table_client.hpp"
#include "tests/support/azurite.hpp"

namespace tandor::relay::storage {
namespace {

using namespace std::chrono_literals;

// Drives the table and blob clients with real requests against one emulator that the whole suite
// shares. SetUpTestSuite starts it and creates the table and the container, then SetUp builds
// fresh client settings from its endpoints for each test. A test hands a client coroutine to run()
// and checks the result, often with a second read to see what the service really stored. Rows stay
// in the shared table after a test, so the tests keep apart by partition or row key, and a new
// test needs keys of its own.
constexpr const char* kTable = "relaytable";
constexpr const char* kContainer = "diag";

class AzuriteTest : public async::testing::AsyncTest {
 protected:
  // Each ASSERT leaves only this function. If the start fails, azurite_ stays null, and SetUp
  // turns that into a failure of its own.
  static void SetUpTestSuite() {
    auto started = testing::Azurite::start();
    ASSERT_TRUE(started.has_value()) << started.error().full();
    // From here the raw pointer owns the emulator, until TearDownTestSuite deletes it.
    azurite_ = std::move(*started).release();
    auto table = azurite_->create_table(kTable);
    ASSERT_TRUE(table.has_value()) << table.error().full();
    auto container = azurite_->create_container(kContainer);
    ASSERT_TRUE(container.has_value()) << container.error().full();
  }

  static void TearDownTestSuite() {
    // Deleting null does nothing, so this also holds when the emulator never started.
    delete azurite_;
    azurite_ = nullptr;
  }

  void SetUp() override {
    // Must come before table() and blobs(), which both dereference the pointer.
    ASSERT_NE(azurite_, nullptr) << "the emulator did not start";
    tables_ = table();
    blobs_ = blobs();
  }

  // Returns a new value on each call, so a test can spoil one field, such as the key or the table
  // name, and leave tables_ as it was. Requests are dated by the system clock, even in the test
  // that moves session time by hand.
  static TableConfig table() {
    return TableConfig{.account = std::string(testing::kAzuriteAccount),
                       .endpoint = azurite_->table_endpoint(),
                       .key = std::string(testing::kAzuriteKey),
                       .table = kTable,
                       .request_timeout = kTableRequestTimeout,
                       .clock = &system_clock()};
  }

  static DiagnosticsStore blobs() {
    return DiagnosticsStore{.account = std::string(testing::kAzuriteAccount),
                            .key = std::string(testing::kAzuriteKey),
                            .container = kContainer,
                            .endpoint = azurite_->blob_endpoint(),
                            .request_timeout = kBlobRequestTimeout,
                            .clock = &system_clock()};
  }

  // The key of another account: well-formed, so only the signature can be wrong.
  static std::string wrong_key() { return std::string(86, 'A') + "=="; }  // 64 zero bytes

  // Reads the row's current ETag from the service. The checks are EXPECT because ASSERT cannot be
  // used in a function that returns a value. On failure the result is an empty string, which a
  // caller that depends on the tag has to check.
  std::string etag_of(const std::string& partition, const std::string& row) {
    auto entity = run(get_entity(tables_, partition, row));
    EXPECT_TRUE(entity.has_value() && entity->has_value() && (*entity)->etag.has_value());
    // Three layers are tested in turn: the request worked, the row exists, the answer carried an
    // ETag. The order matters, since each one is dereferenced to reach the next.
    return entity && *entity && (*entity)->etag ? *(*entity)->etag : std::string();
  }

  // Static because gtest builds a new fixture object for every test, while the emulator has to
  // last through all of them.
  static inline testing::Azurite* azurite_ = nullptr;
  // Named values: coroutine calls get no temporaries of these (GCC 12 destroys them twice).
  TableConfig tables_;
  DiagnosticsStore blobs_;
};

// Pulls one string property out of an entity's JSON. A body that does not parse, an absent name
// and a value of another type all give "<missing>", so the comparison fails with a readable value
// and no null is dereferenced.
std::string property(const std::string& body, const char* name) {
  auto value = json::parse(body);
  if (!value || !value->find(name) || !value->find(name)->is_string()) return "<missing>";
  return value->find(name)->as_string();
}

// Takes one row through insert, replace and delete. The ETag from the insert is kept throughout,
// to act as the outdated one after the row has changed.
TEST_F(AzuriteTest, EntitiesHonourTheirETags) {
  auto inserted = run(insert_entity(tables_, R"({"PartitionKey":"friendship","RowKey":"1_2","State":"pending"})"));
  ASSERT_TRUE(inserted.has_value()) << inserted.error().error.full();
  // The body is identical, yet the insert is refused: what counts is that the keys exist, not
  // whether the content differs.
  auto again = run(insert_entity(tables_, R"({"PartitionKey":"friendship","RowKey":"1_2","State":"pending"})"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().fault, TableFault::Conflict);

  const std::string first = etag_of("friendship", "1_2");
  ASSERT_FALSE(first.empty());
  auto replaced = run(replace_entity(tables_, "friendship", "1_2", R"({"State":"accepted"})", first));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().error.full();
  // The replace above gave the row a new ETag, so `first` no longer matches and the service must
  // refuse the write.
  auto stale = run(replace_entity(tables_, "friendship", "1_2", R"({"State":"declined"})", first));
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().fault, TableFault::PreconditionFailed);

  // Reading back shows the refused write left no trace: the state is "accepted", not "declined".
  auto stored = run(get_entity(tables_, "friendship", "1_2"));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(property((*stored)->body, "State"), "accepted");

  auto stale_delete = run(delete_entity(tables_, "friendship", "1_2", first));
  ASSERT_FALSE(stale_delete.has_value());
  EXPECT_EQ(stale_delete.error().fault, TableFault::PreconditionFailed);
  // The same delete goes through once it carries the tag the row has now.
  auto deleted = run(delete_entity(tables_, "friendship", "1_2", etag_of("friendship", "1_2")));
  ASSERT_TRUE(deleted.has_value()) << deleted.error().error.full();

  auto gone = run(get_entity(tables_, "friendship", "1_2"));
  // A missing row is a successful read that holds nothing, not an error.
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(gone->has_value());
  // At this level deleting a missing row is a NotFound error. delete_session_row turns the same
  // situation into success, as the session test below expects.
  auto delete_gone = run(delete_entity(tables_, "friendship", "1_2"));
  ASSERT_FALSE(delete_gone.has_value());
  EXPECT_EQ(delete_gone.error().fault, TableFault::NotFound);
  // With no row left, the outdated tag gives NotFound and not PreconditionFailed.
  auto replace_gone = run(replace_entity(tables_, "friendship", "1_2", R"({"State":"x"})", first));
  ASSERT_FALSE(replace_gone.has_value());
  EXPECT_EQ(replace_gone.error().fault, TableFault::NotFound);
}

// The body sent holds only Data, so the RowKey read back shows which key the service took from the
// address. Comparing it with the original catches an escaping mistake that writing and reading
// would share.
TEST_F(AzuriteTest, KeysWithQuotesAndBlanksReachTheServiceIntact) {
  // In turn: a quote that would end an OData string, a blank, a text that would close the key
  // predicate, and a two-byte UTF-8 letter.
  for (const char* key : {"o'neil", "a b", "x') or ('1'='1", "caf\xc3\xa9"}) {
    auto written = run(upsert_entity(tables_, "profile", key, R"({"Data":"d"})"));
    ASSERT_TRUE(written.has_value()) << key << ": " << written.error().error.full();
    auto read = run(get_entity(tables_, "profile", key));
    ASSERT_TRUE(read && *read) << key;
    EXPECT_EQ(property((*read)->body, "RowKey"), key);
  }
  // The injected-looking key named one entity only, not a wider match.
  auto other = run(get_entity(tables_, "profile", "1"));
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->has_value());
}

// Rows r0 to r4 are written, and the even ones get the sender O'Brien. The filter therefore
// matches r0, r2 and r4, and at two rows a page that takes at least two requests.
TEST_F(AzuriteTest, QueriesFilterAndPageWithContinuations) {
  for (int i = 0; i < 5; ++i) {
    // The raw string pieces join up around the number. For i = 0 the body is
    // {"PartitionKey":"pages","RowKey":"r0","SenderId":"O'Brien"}.
    const std::string body = R"({"PartitionKey":"pages","RowKey":"r)" + std::to_string(i) +
                             R"(","SenderId":")" + (i % 2 == 0 ? "O'Brien" : "Other") + R"("})";
    auto written = run(insert_entity(tables_, body));
    ASSERT_TRUE(written.has_value()) << written.error().error.full();
  }
  // The name needs odata_string because its bare quote would end the literal in the filter. In the
  // JSON body above the same quote needs no escape.
  const std::string filter = "PartitionKey eq 'pages' and SenderId eq " + odata_string("O'Brien");
  std::set<std::string> rows;
  // An empty continuation asks for the first page, and an empty one coming back ends the loop.
  Continuation next;
  int pages = 0;
  do {
    auto page = run(query_entities(tables_, filter, 2, next));
    ASSERT_TRUE(page.has_value()) << page.error().error.full();
    EXPECT_LE(page->entities.size(), 2u);
    for (const json::Value& entity : page->entities) rows.insert(entity.find("RowKey")->as_string());
    next = page->next;
    // Stops the loop if the service or the client keeps handing back a continuation.
    ASSERT_LT(++pages, 10);
  } while (!next.empty());
  EXPECT_EQ(rows, (std::set<std::string>{"r0", "r2", "r4"}));
  EXPECT_GE(pages, 2);
}

TEST_F(AzuriteTest, SessionRowsAreSavedFoundAndDeleted) {
  const auth::SessionRow row{.identity = {.id = "80351110224678912", .name = "Ana", .avatar_url = std::nullopt},
                             .created_at = "1690880707"};
  const std::string key = auth::session_row_key("some-token");
  ASSERT_TRUE(run(save_session_row(tables_, key, row)).has_value());
  auto found = run(lookup_session_row(tables_, key));
  ASSERT_TRUE(found.has_value()) << found.error().full();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->identity, row.identity);
  EXPECT_EQ((*found)->created_at, "1690880707");

  ASSERT_TRUE(run(delete_session_row(tables_, key)).has_value());
  auto after = run(lookup_session_row(tables_, key));
  // The deleted row must read as absent, with the lookup itself still a success.
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());
  EXPECT_TRUE(run(delete_session_row(tables_, key)).has_value());  // gone already
}

TEST_F(AzuriteTest, ASignInOutlivesTheCacheAndEndsThirtyDaysLater) {
  // This clock drives only the session stores. The table settings keep the system clock, so
  // requests carry the real date while session time jumps.
  ManualClock clock;
  // Half a second past the row's created_at, which holds whole seconds.
  clock.set_wall(Clock::WallTime{} + std::chrono::seconds(1'700'000'000) + 500ms);
  // Both session stores below share this table access, but each gets its own empty in-memory
  // state.
  auto durable = std::make_shared<TableSessions>(table());
  const auth::Identity identity{.id = "42", .name = "Zoe", .avatar_url = "https://cdn.test/avatars/42/h.png?size=64"};
  const std::string token = auth::generate_token();

  // Signed in at 1700000000 s: the row the sign-in writes.
  auth::SessionRow row{.identity = identity, .created_at = "1700000000"};
  auto saved = run(durable->save_row(auth::session_row_key(token), std::move(row)));
  ASSERT_TRUE(saved.has_value()) << saved.error().full();

  // A relay started afresh: empty cache, same table.
  auth::SessionStore restarted{.auth = std::make_shared<auth::SharedAuthState>(), .clock = &clock, .durable = durable};
  auto found = run(auth::lookup_session(restarted, token));
  ASSERT_TRUE(found.has_value()) << found.error().full();
  EXPECT_EQ(*found, identity);

  // Exactly created_at plus the lifetime, this time without the half second. The age equals the
  // limit, so the test fixes that a session has ended at the limit itself, not just after it.
  clock.set_wall(Clock::WallTime{} + std::chrono::seconds(1'700'000'000) + auth::kSessionLifetime);
  // Another empty state, so the answer has to come from the row's age and not from what the
  // earlier lookup may have cached.
  auth::SessionStore month_later{.auth = std::make_shared<auth::SharedAuthState>(), .clock = &clock, .durable = durable};
  auto expired = run(auth::lookup_session(month_later, token));
  ASSERT_TRUE(expired.has_value()) << expired.error().full();
  // An expired session is a successful lookup with no identity, the same as an unknown one to the
  // caller.
  EXPECT_EQ(*expired, std::nullopt);
  // Reads the table directly, past the session store: the lookup that found the row expired must
  // also have deleted it.
  auto deleted = run(lookup_session_row(tables_, auth::session_row_key(token)));
  ASSERT_TRUE(deleted.has_value());
  EXPECT_FALSE(deleted->has_value());
}

TEST_F(AzuriteTest, TheServiceRefusesAWrongSignatureAndAMissingTable) {
  TableConfig wrong = table();
  // The key is valid base64, so the client signs and sends the request, and the refusal comes from
  // the service.
  wrong.key = wrong_key();
  auto refused = run(lookup_session_row(wrong, auth::session_row_key("t")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "table storage rejected the session read");
  // Entry 0 of the chain is the message checked above, entry 1 its cause.
  EXPECT_EQ(refused.error().chain().at(1), "HTTP status client error (403 Forbidden)");

  TableConfig missing = table();
  // Letters only, so nothing is wrong with the name except that no such table was created.
  missing.table = "nosuchtable";
  auth::SessionRow row;
  auto unsaved = run(save_session_row(missing, auth::session_row_key("t"), std::move(row)));
  ASSERT_FALSE(unsaved.has_value());
  EXPECT_EQ(unsaved.error().message(), "table storage rejected the session write");
}

TEST_F(AzuriteTest, ReportsAreStoredAsBlockBlobs) {
  const std::string content = R"({"report":{"checks":[{"id":"stun","status":"pass"}]},"logs":[]})";
  // Paths given to the blob client start with the container's name.
  const std::string path = std::string(kContainer) + "/reports/0123456789abcdef0123456789abcdef.json";
  auto uploaded = run(put_block_blob(blobs_, path, content));
  ASSERT_TRUE(uploaded.has_value()) << uploaded.error().full();
  // Read through the emulator helper and not the client under test, so the content is checked
  // independently.
  auto stored = azurite_->read_blob(path);
  ASSERT_TRUE(stored.has_value()) << stored.error().full();
  EXPECT_EQ(*stored, content);

  // The same name again replaces the report.
  ASSERT_TRUE(run(put_block_blob(blobs_, path, "{}")).has_value());
  EXPECT_EQ(azurite_->read_blob(path).value_or(""), "{}");

  DiagnosticsStore wrong = blobs();
  wrong.key = wrong_key();
  auto refused = run(put_block_blob(wrong, std::string(kContainer) + "/reports/other.json", content));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "blob storage rejected diagnostics upload with status 403 Forbidden");
}

}  // namespace
}  // namespace tandor::relay::storage
