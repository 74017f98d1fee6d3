// How the table and blob clients judge what a storage service answers, against a stand-in on
// loopback that answers one scripted reply and records what it was sent.

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include "common/async/tests/support.hpp"
#include "common/clock.hpp"
#include "relay/src/auth/session_store.hpp"
#include "relay/src/storage/blob_client.hpp"
#include "relay/src/storage/shared_key.hpp"
#include "relay/src/storage/session_rows.hpp"
#include "relay/src/storage/table_client.hpp"
#include "tests/support/tcp_test_server.hpp"

namespace tandor::relay::storage {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

// Fixes what the clients put on the wire and how they turn each answer, or the lack of one, into a
// result or an error. A test gives FakeStorage one reply, points a config at its port, runs a
// client call and then checks both the returned result and the recorded request. The connection
// count shows that nothing was retried, redirected or sent at all. RefusingPort and silent replies
// cover the failures that come without an answer. Time comes from a manual clock, so the expected
// dates can be computed exactly.
constexpr const char* kKey = "c2VjcmV0LWtleS1ieXRlcw==";

// The defaults make an empty 200 answer, so a test names only what differs. Content-Length is left
// out of `headers` because serve() adds it from the body's size.
struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};
  bool silent = false;     // never answers
  bool keeps_open = false;  // answers every request on a connection and keeps it open
};

// One request as it arrived. The head is kept as raw text and searched on demand, so checks see
// exactly what the client sent.
struct Seen {
  std::string head{};
  std::string body{};

  std::string target() const { return testing::request_target(head); }
  std::string method() const { return head.substr(0, head.find(' ')); }
  // The value of the first header `name`, compared without case; nothing when absent.
  std::optional<std::string> header(std::string_view name) const {
    // Starting at the end of the request line keeps that line from being taken for a header.
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
      std::size_t end = head.find("\r\n", at + 2);
      std::string_view line(head.data() + at + 2, end - at - 2);
      auto colon = line.find(':');
      // The colon's position is compared first, so a name cannot match the start of a longer one.
      // It also guarantees that the line has as many characters as strncasecmp reads.
      if (colon == name.size() && ::strncasecmp(line.data(), name.data(), name.size()) == 0) {
        std::string_view value = line.substr(colon + 1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        // Copied out, because `value` is only a view into head.
        return std::string(value);
      }
      // This line's end is the next line's start. At the blank line that closes the head, at + 2
      // reaches the head's size and the loop stops.
      at = end;
    }
    return std::nullopt;
  }
};

// serve() runs on the server's threads while the test reads from its own. seen_ is therefore
// touched only under mutex_, and reply_ is const and needs no lock.
class FakeStorage {
 public:
  explicit FakeStorage(Reply reply) : reply_(std::move(reply)) {}

  std::uint16_t port() const { return server_.port(); }
  int connections() const { return server_.connections(); }
  // Returns a copy made under the lock, as a server thread may still be adding to the list.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // For tests that expect exactly one request. With none recorded it returns an empty Seen, so the
  // checks that follow fail normally instead of reading from an empty list.
  Seen only_request() const {
    auto all = seen();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Seen{} : all.front();
  }

 private:
  // Handles one connection. It answers a single request, or with keeps_open goes on until the
  // client closes.
  void serve(int fd) {
    do {
      Seen seen{.head = testing::read_http_head(fd), .body = {}};
      // An empty head means there is no further request, which is the normal end of a kept
      // connection.
      if (seen.head.empty()) return;
      // A request without the header, such as a GET, counts as having no body.
      std::size_t length = std::stoul(seen.header("Content-Length").value_or("0"));
      seen.body = testing::read_exactly(fd, length);
      {
        // Recorded before the reply is written, so once the client has its answer the request is
        // already in seen(). The inner block releases the lock before the slow part, the wait or
        // the write.
        std::lock_guard lock(mutex_);
        seen_.push_back(seen);
      }
      if (reply_.silent) {
        testing::read_exactly(fd, 1);  // until the client gives up
        return;
      }
      std::string out = "HTTP/1.1 " + std::to_string(reply_.status) + " " + reply_.reason + "\r\n";
      for (const auto& [name, value] : reply_.headers) out += name + ": " + value + "\r\n";
      // The explicit length lets the client find the end of the body while the connection stays
      // open.
      out += "Content-Length: " + std::to_string(reply_.body.size()) + "\r\n";
      // Tells the client not to reuse a connection that serve() is about to leave.
      if (!reply_.keeps_open) out += "Connection: close\r\n";
      testing::write_all(fd, out + "\r\n" + reply_.body);
    } while (reply_.keeps_open);
  }

  const Reply reply_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  testing::TcpTestServer server_{[this](int fd) { serve(fd); }};  // last: its threads use the rest
};

// A loopback port that refuses connections: bound, never listening.
class RefusingPort {
 public:
  // The zeroed address leaves the port at 0, which asks the system for any free one, and
  // getsockname then tells which it picked. Holding the port bound without listening keeps others
  // from taking it and makes connection attempts fail.
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  // Gives the port back, so the object has to outlive the calls aimed at it.
  ~RefusingPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class StorageHttpTest : public async::testing::AsyncTest {
 protected:
  // The config points to the fixture's clock instead of owning one, which holds because the
  // fixture outlives every call in its test.
  TableConfig table_at(std::uint16_t port) const {
    return TableConfig{.account = "acct",
                       .endpoint = "http://127.0.0.1:" + std::to_string(port),
                       .key = kKey,
                       .table = "relaytable",
                       .request_timeout = 5s,
                       .clock = &clock_};
  }

  // The endpoint ends in the account name, as an emulator's does. This puts the account into the
  // request path and, as the upload test shows, a second time into the signed text.
  DiagnosticsStore blob_at(std::uint16_t port) const {
    return DiagnosticsStore{.account = "acct",
                            .key = kKey,
                            .container = "diag",
                            .endpoint = "http://127.0.0.1:" + std::to_string(port) + "/acct",
                            .request_timeout = 5s,
                            .clock = &clock_};
  }

  // run() returns only when the coroutine has its result, so the caller's config, even a
  // temporary, is still alive while the coroutine uses it.
  Result<std::optional<auth::SessionRow>> lookup(const TableConfig& config) {
    return run(lookup_session_row(config, row_key_));
  }
  Status upload(const DiagnosticsStore& store, std::string path, std::string content) {
    return run(put_block_blob(store, std::move(path), std::move(content)));
  }

  // Stands still unless a test moves it, so the date in a request equals http_date of the same
  // clock read afterwards.
  ManualClock clock_;
  const std::string row_key_ = auth::session_row_key("tok-123");
  const auth::SessionRow row_{.identity = {.id = "7", .name = "Zoe", .avatar_url = std::nullopt},
                              .created_at = "1690880707"};
};

TEST_F(StorageHttpTest, SessionReadIsASignedGetOfTheRowsEntity) {
  // The reply is made by the relay's own writer, so the row read back should equal row_ field for
  // field.
  FakeStorage table({.status = 200, .reason = "OK", .body = session_row_json(row_key_, row_)});
  auto found = lookup(table_at(table.port()));
  ASSERT_TRUE(found.has_value()) << found.error().full();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->identity, row_.identity);
  EXPECT_EQ((*found)->created_at, "1690880707");

  Seen request = table.only_request();
  EXPECT_EQ(request.method(), "GET");
  // The row key is the token's SHA-256, checked with Python's hashlib.
  EXPECT_EQ(request.target(),
            "/relaytable(PartitionKey='session',RowKey='c8963414bf6c4c869eeac5f8a057c3dc574d422f1b108397b66f67bab3d2f981')");
  EXPECT_EQ(request.header("x-ms-version"), "2019-02-02");
  EXPECT_EQ(request.header("Accept"), "application/json;odata=nometadata");
  EXPECT_EQ(request.header("x-ms-date"), http_date(clock_.wall_now()));
  // Only the scheme and the account are checked here, not the signature itself.
  EXPECT_TRUE(request.header("Authorization").value_or("").starts_with("SharedKeyLite acct:"));
}

TEST_F(StorageHttpTest, SessionReadOutcomes) {
  struct Case {
    Reply reply;
    // The outermost message comes first and its cause second.
    std::vector<std::string> chain;  // empty: no row
  };
  // 404 is the one error status that is not a failure: it means no such row. A 200 answer can
  // still fail, and then the message says the row is unreadable, not that the read was rejected,
  // so the two can be told apart. The first unreadable body is 23 characters long, and the missing
  // field is noticed at its last one.
  const Case cases[] = {
      {{.status = 404, .reason = "Not Found"}, {}},
      {{.status = 500, .reason = "Internal Server Error"},
       {"table storage rejected the session read", "HTTP status server error (500 Internal Server Error)"}},
      {{.status = 403, .reason = "Forbidden"},
       {"table storage rejected the session read", "HTTP status client error (403 Forbidden)"}},
      // Not followed: the signature is for this service alone.
      {{.status = 307, .reason = "Temporary Redirect", .headers = {{"Location", "http://127.0.0.1:9/elsewhere"}}},
       {"table storage rejected the session read", "unexpected HTTP status 307 (Temporary Redirect)"}},
      {{.status = 200, .reason = "OK", .body = R"({"Id":"7","Name":"Zoe"})"},
       {"table storage returned an unreadable session row", "missing field `CreatedAt` at line 1 column 23"}},
      {{.status = 200, .reason = "OK", .body = "<html>"},
       {"table storage returned an unreadable session row", "expected value at line 1 column 1"}},
  };
  for (const Case& c : cases) {
    FakeStorage table(c.reply);
    auto found = lookup(table_at(table.port()));
    if (c.chain.empty()) {
      ASSERT_TRUE(found.has_value()) << c.reply.status << ": " << found.error().full();
      EXPECT_FALSE(found->has_value());
    } else {
      ASSERT_FALSE(found.has_value()) << c.reply.status;
      EXPECT_EQ(found.error().chain(), c.chain);
    }
    // A single connection shows that the client neither tried again after an error nor went after
    // the Location header.
    EXPECT_EQ(table.connections(), 1) << c.reply.status;
  }
}

TEST_F(StorageHttpTest, SessionWriteReplacesTheWholeRow) {
  FakeStorage table({.status = 204, .reason = "No Content"});
  // Named because it goes straight into a coroutine call, which must not be given a temporary.
  // lookup() takes its argument by reference, so its callers may pass one.
  const TableConfig config = table_at(table.port());
  auto saved = run(save_session_row(config, row_key_, row_));
  ASSERT_TRUE(saved.has_value()) << saved.error().full();
  Seen request = table.only_request();
  // PUT replaces the entity, so no property of an earlier row is left behind.
  EXPECT_EQ(request.method(), "PUT");
  EXPECT_EQ(request.target(), "/relaytable(PartitionKey='session',RowKey='" + row_key_ + "')");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // Without If-Match the service creates the row or overwrites it, whatever version is there.
  EXPECT_EQ(request.header("If-Match"), std::nullopt);
  EXPECT_EQ(request.body, session_row_json(row_key_, row_));

  FakeStorage refusing({.status = 400, .reason = "Bad Request"});
  const TableConfig refusing_config = table_at(refusing.port());
  auto refused = run(save_session_row(refusing_config, row_key_, row_));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().chain(),
            (std::vector<std::string>{"table storage rejected the session write", "HTTP status client error (400 Bad Request)"}));
}

TEST_F(StorageHttpTest, SessionDeleteTakesAnyVersionAndAMissingRowAsDeleted) {
  struct Case {
    int status;
    const char* reason;
    bool deleted;
  };
  // Only 404 joins the success statuses, since the row is gone either way. 412 stays a failure
  // although the request asks for any version.
  const Case cases[] = {{204, "No Content", true}, {404, "Not Found", true}, {412, "Precondition Failed", false},
                        {503, "Service Unavailable", false}};
  for (const Case& c : cases) {
    FakeStorage table({.status = c.status, .reason = c.reason});
    const TableConfig config = table_at(table.port());
    auto deleted = run(delete_session_row(config, row_key_));
    EXPECT_EQ(deleted.has_value(), c.deleted) << c.status;
    if (!deleted) {
      EXPECT_EQ(deleted.error().message(), "table storage rejected the session delete");
    }
    Seen request = table.only_request();
    EXPECT_EQ(request.method(), "DELETE");
    // The table service requires this header on a delete, and the star matches every version.
    EXPECT_EQ(request.header("If-Match"), "*");
  }
}

TEST_F(StorageHttpTest, NoAnswerMeansTheTableCouldNotBeReached) {
  RefusingPort refusing;
  auto refused = lookup(table_at(refusing.port()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "could not reach table storage");
  // The cause comes from the system and its wording may vary, so only its presence is checked.
  EXPECT_GE(refused.error().chain().size(), 2u);

  // The connection is accepted and the request read, but no answer follows, so nothing except the
  // request timeout can end the call.
  FakeStorage silent({.silent = true});
  TableConfig impatient = table_at(silent.port());
  // Replaces the fixture's 5 s. The time check at the end would fail if the call had waited for
  // that longer limit.
  impatient.request_timeout = 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto timed_out = run(save_session_row(impatient, row_key_, row_));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().chain(), (std::vector<std::string>{"could not reach table storage", "operation timed out"}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(StorageHttpTest, RequestsThatCannotBeSignedOrSentSafelyNeverLeave) {
  // Listens like a working service, so a request that did go out would show up in the connection
  // count.
  FakeStorage table({.status = 204, .reason = "No Content"});

  TableConfig bad_key = table_at(table.port());
  // A newline stands where the second padding sign belongs. The key must be refused as it is, not
  // trimmed or repaired.
  bad_key.key = "c2VjcmV0LWtleS1ieXRlcw=\n";
  auto unsigned_read = lookup(bad_key);
  ASSERT_FALSE(unsigned_read.has_value());
  EXPECT_EQ(unsigned_read.error().message(), "TANDOR_TABLE_KEY is not valid base64");

  TableConfig bad_account = table_at(table.port());
  // The account becomes part of the Authorization header, where a line break would start a header
  // of its own.
  bad_account.account = "acct\r\nX-Injected: 1";
  auto injected = run(save_session_row(bad_account, row_key_, row_));
  ASSERT_FALSE(injected.has_value());
  EXPECT_EQ(injected.error().message(), "could not reach table storage");

  TableConfig with_user = table_at(table.port());
  // An endpoint with a user name in front of the host is refused as well.
  with_user.endpoint = "http://user@127.0.0.1:" + std::to_string(table.port());
  EXPECT_FALSE(lookup(with_user).has_value());

  const TableConfig config = table_at(table.port());
  // The tag goes into If-Match and has the same line-break problem as the account. No answer was
  // received, so the fault is Unreachable.
  auto bad_etag = run(replace_entity(config, "friendship", "42_43", "{}", "W/\"x\"\r\nX-Injected: 1"));
  ASSERT_FALSE(bad_etag.has_value());
  EXPECT_EQ(bad_etag.error().fault, TableFault::Unreachable);

  // A key with slashes is turned down as a bad request instead of being escaped, because it could
  // change which path is addressed.
  auto bad_row_key = run(get_entity(config, "profile", "42/../x"));
  ASSERT_FALSE(bad_row_key.has_value());
  EXPECT_EQ(bad_row_key.error().fault, TableFault::Request);

  // Covers all five attempts above at once, so it has to stay last.
  EXPECT_EQ(table.connections(), 0);
}

TEST_F(StorageHttpTest, EntityWritesMapStatusesToFaults) {
  enum class Op { Upsert, Replace, Insert, Delete };
  struct Case {
    Op op;
    int status;
    const char* reason;
    std::optional<TableFault> fault;  // nothing: success
  };
  // Insert accepts both 201 and 204. 409, 412 and 404 have faults of their own, while other
  // failures, including a redirect, become Rejected.
  const Case cases[] = {
      {Op::Insert, 201, "Created", std::nullopt},
      {Op::Insert, 204, "No Content", std::nullopt},
      {Op::Insert, 409, "Conflict", TableFault::Conflict},
      {Op::Replace, 204, "No Content", std::nullopt},
      {Op::Replace, 412, "Precondition Failed", TableFault::PreconditionFailed},
      {Op::Replace, 404, "Not Found", TableFault::NotFound},
      {Op::Upsert, 500, "Internal Server Error", TableFault::Rejected},
      {Op::Upsert, 302, "Found", TableFault::Rejected},
      {Op::Delete, 412, "Precondition Failed", TableFault::PreconditionFailed},
      {Op::Delete, 404, "Not Found", TableFault::NotFound},
  };
  for (const Case& c : cases) {
    FakeStorage table({.status = c.status, .reason = c.reason});
    const TableConfig config = table_at(table.port());
    TableResult<void> result;
    // These two defaults fit the calls that address a row. Insert posts to the table itself,
    // because its keys are in the body, and delete changes only the method.
    const char* method = "PUT";
    std::string target = "/relaytable(PartitionKey='friendship',RowKey='42_43')";
    switch (c.op) {
      case Op::Upsert:
        result = run(upsert_entity(config, "friendship", "42_43", R"({"State":"pending"})"));
        break;
      case Op::Replace:
        result = run(replace_entity(config, "friendship", "42_43", R"({"State":"pending"})", "W/\"datetime'1'\""));
        break;
      case Op::Insert:
        result = run(insert_entity(config, R"({"PartitionKey":"friendship","RowKey":"42_43"})"));
        method = "POST";
        target = "/relaytable";
        break;
      case Op::Delete:
        result = run(delete_entity(config, "friendship", "42_43", "W/\"datetime'1'\""));
        method = "DELETE";
        break;
    }
    if (c.fault) {
      ASSERT_FALSE(result.has_value()) << c.status;
      EXPECT_EQ(result.error().fault, *c.fault) << c.status;
      // The error keeps the raw status, which is what tells a 500 from a 302 when both are
      // Rejected.
      EXPECT_EQ(result.error().status, static_cast<unsigned>(c.status));
    } else {
      EXPECT_TRUE(result.has_value()) << c.status;
    }
    Seen request = table.only_request();
    EXPECT_EQ(request.method(), method);
    EXPECT_EQ(request.target(), target);
    if (c.op == Op::Replace || c.op == Op::Delete) {
      // The tag has quotes of both kinds and must arrive unchanged.
      EXPECT_EQ(request.header("If-Match"), "W/\"datetime'1'\"");
    }
    if (c.op == Op::Upsert) {
      // An upsert is unconditional, so it must not send a condition.
      EXPECT_EQ(request.header("If-Match"), std::nullopt);
    }
    // A delete has no body whose type could be named.
    if (c.op != Op::Delete) {
      EXPECT_EQ(request.header("Content-Type"), "application/json");
    }
  }
}

TEST_F(StorageHttpTest, EntityReadKeepsTheETagAsReceived) {
  FakeStorage table({.status = 200,
                     .reason = "OK",
                     .body = R"({"Data":"x"})",
                     .headers = {{"ETag", "W/\"datetime'2023-08-01T09%3A05%3A07.1Z'\""}}});
  const TableConfig config = table_at(table.port());
  auto entity = run(get_entity(config, "profile", "42"));
  ASSERT_TRUE(entity.has_value());
  ASSERT_TRUE(entity->has_value());
  // The %3A escapes belong to the tag. If they were decoded, the tag would no longer match when
  // sent back in If-Match.
  EXPECT_EQ((*entity)->etag, "W/\"datetime'2023-08-01T09%3A05%3A07.1Z'\"");
  EXPECT_EQ((*entity)->body, R"({"Data":"x"})");
}

TEST_F(StorageHttpTest, QueryCarriesFilterTopAndContinuationAndReturnsTheNextOne) {
  FakeStorage table({.status = 200,
                     .reason = "OK",
                     .body = R"({"value":[{"RowKey":"a"},{"RowKey":"b"}]})",
                     .headers = {{"x-ms-continuation-NextPartitionKey", "1!8!ZnJpZW5k"},
                                 {"x-ms-continuation-NextRowKey", "1!4!NDI-"}}});
  const TableConfig config = table_at(table.port());
  // Continuation names are the query parameter names. On the way back the client drops the
  // x-ms-continuation- prefix from the headers, so `next` can go into the following query as it
  // is.
  Continuation from{{"NextPartitionKey", "1!8!cHJldg--"}};
  auto page = run(query_entities(config, "PartitionKey eq 'friendship'", 256, std::move(from)));
  ASSERT_TRUE(page.has_value()) << page.error().error.full();
  ASSERT_EQ(page->entities.size(), 2u);
  EXPECT_EQ(page->entities[1].find("RowKey")->as_string(), "b");
  EXPECT_EQ(page->body, R"({"value":[{"RowKey":"a"},{"RowKey":"b"}]})");
  EXPECT_EQ(page->next, (Continuation{{"NextPartitionKey", "1!8!ZnJpZW5k"}, {"NextRowKey", "1!4!NDI-"}}));
  // Everything outside the plain characters is escaped: $ becomes %24, a blank %20, a quote %27
  // and ! %21. The token 1!8!cHJldg-- is therefore sent as 1%218%21cHJldg--.
  EXPECT_EQ(table.only_request().target(),
            "/relaytable()?%24filter=PartitionKey%20eq%20%27friendship%27&%24top=256&NextPartitionKey=1%218%21cHJldg--");

  // Without continuation headers `next` is empty, which is how a caller knows this was the last
  // page.
  FakeStorage last({.status = 200, .reason = "OK", .body = R"({"value":[]})"});
  const TableConfig last_config = table_at(last.port());
  auto final_page = run(query_entities(last_config, "PartitionKey eq 'friendship'", 256));
  ASSERT_TRUE(final_page.has_value());
  EXPECT_TRUE(final_page->entities.empty());
  EXPECT_TRUE(final_page->next.empty());

  // All four come with status 200, so the fault can only stem from the body: a wrong property
  // name, an entity that is no object, an array at the top, and text after the end.
  for (const char* body : {R"({"values":[]})", R"({"value":[1]})", R"([])", R"({"value":[]} x)"}) {
    FakeStorage odd({.status = 200, .reason = "OK", .body = body});
    const TableConfig odd_config = table_at(odd.port());
    auto unreadable = run(query_entities(odd_config, "PartitionKey eq 'friendship'", 256));
    ASSERT_FALSE(unreadable.has_value()) << body;
    EXPECT_EQ(unreadable.error().fault, TableFault::Unreadable) << body;
  }
}

TEST_F(StorageHttpTest, UploadIsOneSignedPutBlob) {
  FakeStorage blob({.status = 201, .reason = "Created"});
  const DiagnosticsStore store = blob_at(blob.port());
  const std::string content = R"({"report":{"checks":[]}})";
  auto uploaded = upload(store, "diag/reports/0123456789abcdef0123456789abcdef.json", content);
  ASSERT_TRUE(uploaded.has_value()) << uploaded.error().full();

  Seen request = blob.only_request();
  EXPECT_EQ(request.method(), "PUT");
  // The endpoint's own path, /acct, comes first and the blob's path is added to it.
  EXPECT_EQ(request.target(), "/acct/diag/reports/0123456789abcdef0123456789abcdef.json");
  EXPECT_EQ(request.body, content);
  const std::string date = http_date(clock_.wall_now());
  EXPECT_EQ(request.header("x-ms-date"), date);
  EXPECT_EQ(request.header("x-ms-version"), "2021-12-02");
  EXPECT_EQ(request.header("x-ms-blob-type"), "BlockBlob");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Content-Length"), std::to_string(content.size()));
  // The same date in the header and in the signature, and the emulator-style path signed whole.
  auto expected = sign_blob_request(store, content.size(), date, "diag/reports/0123456789abcdef0123456789abcdef.json");
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(request.header("Authorization"), *expected);
  // The signed resource is the account name followed by the path of the address. That path already
  // starts with /acct here, so the account appears twice: /acct/acct/x.
  EXPECT_NE(blob_string_to_sign(store, content.size(), date, "x").find("\n/acct/acct/x"), std::string::npos);
}

TEST_F(StorageHttpTest, TableAndBlobRequestsShareTheirKeptConnections) {
  // The server leaves the connection open after each reply, so whether a new one is made depends
  // on the client.
  FakeStorage table({.status = 204, .reason = "No Content", .keeps_open = true});
  const TableConfig config = table_at(table.port());
  // Three rounds of a save and a delete make six requests, and all must travel over one connection
  // although each is a separate run().
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(run(save_session_row(config, row_key_, row_)).has_value());
    ASSERT_TRUE(run(delete_session_row(config, row_key_)).has_value());
  }
  EXPECT_EQ(table.seen().size(), 6u);
  EXPECT_EQ(table.connections(), 1);

  FakeStorage blob({.status = 201, .reason = "Created", .keeps_open = true});
  // blob_at builds a new store every time, so the connection cannot be kept in the store object.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(upload(blob_at(blob.port()), "diag/reports/r.json", "{}").has_value());
  EXPECT_EQ(blob.seen().size(), 3u);
  EXPECT_EQ(blob.connections(), 1);
}

TEST_F(StorageHttpTest, UploadSucceedsOnlyWithCreated) {
  struct Case {
    Reply reply;
    const char* error;
  };
  // Only 201 counts, and even a 200 is refused. The status text is the client's own and not what
  // the server sent: for 413 the server says "Request Entity Too Large" and the message "Payload
  // Too Large". 499 has no name in the client's list, so a placeholder appears.
  const Case cases[] = {
      {{.status = 200, .reason = "OK"}, "blob storage rejected diagnostics upload with status 200 OK"},
      {{.status = 403, .reason = "Forbidden"}, "blob storage rejected diagnostics upload with status 403 Forbidden"},
      {{.status = 307, .reason = "Temporary Redirect", .headers = {{"Location", "http://127.0.0.1:9/x"}}},
       "blob storage rejected diagnostics upload with status 307 Temporary Redirect"},
      {{.status = 413, .reason = "Request Entity Too Large"},
       "blob storage rejected diagnostics upload with status 413 Payload Too Large"},
      {{.status = 499, .reason = "Whatever"}, "blob storage rejected diagnostics upload with status 499 <unknown status code>"},
  };
  for (const Case& c : cases) {
    FakeStorage blob(c.reply);
    auto uploaded = upload(blob_at(blob.port()), "diag/reports/r.json", "{}");
    ASSERT_FALSE(uploaded.has_value()) << c.reply.status;
    // Exactly one entry: the status is already in the message, so no cause follows.
    EXPECT_EQ(uploaded.error().chain(), std::vector<std::string>{c.error});
    EXPECT_EQ(blob.connections(), 1);
  }
}

TEST_F(StorageHttpTest, UploadFailuresBeforeAnAnswer) {
  RefusingPort refusing;
  auto refused = upload(blob_at(refusing.port()), "diag/reports/r.json", "{}");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "could not reach diagnostics blob storage");
  EXPECT_GE(refused.error().chain().size(), 2u);

  FakeStorage silent({.silent = true});
  // Only the timeout is shortened. The call then ends after about 300 ms instead of the fixture's
  // 5 s.
  DiagnosticsStore impatient = blob_at(silent.port());
  impatient.request_timeout = 300ms;
  auto timed_out = upload(impatient, "diag/reports/r.json", "{}");
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().chain(),
            (std::vector<std::string>{"could not reach diagnostics blob storage", "operation timed out"}));

  FakeStorage blob({.status = 201, .reason = "Created"});
  DiagnosticsStore bad_key = blob_at(blob.port());
  // An exclamation mark is not in the base64 alphabet, so decoding fails before anything is sent.
  bad_key.key = "c2VjcmV0LWtleS1ieXRlcw=!";
  auto unsigned_upload = upload(bad_key, "diag/reports/r.json", "{}");
  ASSERT_FALSE(unsigned_upload.has_value());
  EXPECT_EQ(unsigned_upload.error().message(), "TANDOR_TABLE_KEY is not valid base64");
  // The error may name the variable but must not contain any of the key, whose first characters
  // are looked for here.
  EXPECT_EQ(unsigned_upload.error().full().find("c2Vj"), std::string::npos);

  // A path has to start with the container and a slash, which is why "diagx/" fails. Dot segments,
  // empty segments, a query, a fragment and a blank are refused too, since each could make the
  // address differ from the path that was signed.
  for (const char* path : {"other/reports/r.json", "diag/../other/r.json", "diag/r.json?comp=block", "diag//r.json",
                           "diag/", "diag/a b.json", "diag/r.json#x", "diagx/r.json"}) {
    EXPECT_FALSE(upload(blob_at(blob.port()), path, "{}").has_value()) << path;
  }
  // Counts for the bad key and all eight paths: each was turned down before a connection was
  // opened.
  EXPECT_EQ(blob.connections(), 0);
}

}  // namespace
}  // namespace tandor::relay::storage
