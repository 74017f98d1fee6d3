// Signatures and the texts they cover. The expected signatures were computed outside this code,
// with `openssl dgst -sha256 -mac HMAC -macopt hexkey:...` and Python's hmac module, which agreed.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/net/http_client.hpp"
#include "relay/src/storage/blob_client.hpp"
#include "relay/src/storage/endpoint.hpp"
#include "relay/src/storage/shared_key.hpp"
#include "relay/src/storage/table_client.hpp"

namespace tandor::relay::storage {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The key is 16 bytes long, so its base64 text has 24 characters and ends in two padding signs.
// Tests that need a malformed key cut or damage that ending, or put other text in its place.
constexpr const char* kKey = "c2CtohR1SKrtcH5hcJOygr==";  // base64 of "secret-key-bytes"
// The same instant as at(2023, 8, 1, 9h, 5min, 7s), which the first HttpDate case ties together.
// The expected signatures below cover this exact text, so a change to it means computing them
// anew.
constexpr const char* kDate = "Tue, 01 Aug 2023 09:05:07 GMT";

// Builds the time from UTC midnight of the day plus the time of day. No local time zone takes
// part, so the results are the same on every machine.
Clock::WallTime at(int y, unsigned m, unsigned d, hours h, minutes min, seconds s) {
  return sys_days{year{y} / month{m} / day{d}} + h + min + s;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Finds the first header whose name matches exactly, including case. The pointer leads into the
// request's own header list, so it holds only while the request lives and its headers stay
// unchanged.
const std::string* header(const net::HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Each byte string has one accepted spelling, which is why an accepted case is also encoded back
// and compared with its text. "Zg==" and "Zh==" show the rule: both start with the bits of "f",
// but in "Zh==" the four bits left over are 0001 instead of 0000, so it is refused.
TEST(StrictBase64, DecodesCanonicalTextOnly) {
  struct Case {
    const char* text;
    const char* bytes;  // nullptr: refused
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zg", nullptr},          // padding left off
      {"Zm8", nullptr},
      {"Zg=", nullptr},
      {"Zm9v\n", nullptr},      // line break
      {"Zm9v\r\nYg==", nullptr},
      {" Zm9v", nullptr},       // blank
      {"Zh==", nullptr},        // bits beyond the one byte
      {"Zm9=", nullptr},        // bits beyond the two bytes
      {"Z===", nullptr},
      {"====", nullptr},
      {"Zg==Zg==", nullptr},    // padding inside the text
      {"Zm-_", nullptr},        // the URL-safe alphabet is another alphabet
      {"Zm9v!A==", nullptr},
  };
  for (const Case& c : cases) {
    auto decoded = decode_base64_strict(c.text);
    if (c.bytes == nullptr) {
      EXPECT_FALSE(decoded.has_value()) << c.text;
    } else {
      ASSERT_TRUE(decoded.has_value()) << c.text << ": " << decoded.error().full();
      // The expected bytes are a C string and end at the first zero byte, so a new case whose
      // decoded bytes contain a zero would need a length beside it.
      EXPECT_EQ(text_of(*decoded), c.bytes) << c.text;
      EXPECT_EQ(encode_base64(*decoded), c.text);
    }
  }
}

// The outer message names the setting and the second entry of the chain carries the cause. The
// search runs over full(), because the key's text could slip in through either of them.
TEST(StrictBase64, AccountKeyFaultNamesTheVariableButNeverQuotesTheKey) {
  auto decoded = decode_account_key("c2VjcmV0LWtleS1ieXRlcw=\n");
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message(), "TANDOR_TABLE_KEY is not valid base64");
  ASSERT_EQ(decoded.error().chain().size(), 2u);
  EXPECT_EQ(decoded.error().full().find("c2Vj"), std::string::npos);
}

// Fixed names and two-digit fields make every such date 29 characters long, even for a one-digit
// day or hour. The cases take in a leap day, the epoch and a fraction of 999 ms that must not
// carry into the next second.
TEST(HttpDate, IsImfFixdateInWholeSecondsUtc) {
  struct Case {
    Clock::WallTime when;
    const char* text;
  };
  const Case cases[] = {
      {at(2023, 8, 1, 9h, 5min, 7s), kDate},
      {at(2023, 8, 1, 9h, 5min, 7s) + 999ms, kDate},  // cut, not rounded
      {at(2024, 2, 29, 23h, 59min, 59s), "Thu, 29 Feb 2024 23:59:59 GMT"},
      {Clock::WallTime{}, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {at(2000, 12, 31, 0h, 0min, 0s), "Sun, 31 Dec 2000 00:00:00 GMT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http_date(c.when), c.text);
    EXPECT_EQ(http_date(c.when).size(), 29u);
  }
}

// The clock stands still at the instant of kDate, so the date header and the signature over it are
// the same on each run. config_ points at clock_ in the same fixture, so both live equally long.
class TableRequestTest : public ::testing::Test {
 protected:
  TableRequestTest() { clock_.set_wall(at(2023, 8, 1, 9h, 5min, 7s)); }

  ManualClock clock_;
  TableConfig config_{.account = "acct",
                      .endpoint = "https://acct.table.core.windows.net",
                      .key = kKey,
                      .table = "relaytable",
                      .request_timeout = 15s,
                      .clock = &clock_};
};

// The signed text is the date, a line break, then a slash, the account and the path. The header
// list is compared whole and in order, so an added, missing or moved header fails the test too.
TEST_F(TableRequestTest, SignsTheDateAndTheAccountsPath) {
  auto request = table_request(config_, "GET", "relaytable(PartitionKey='session',RowKey='k')");
  ASSERT_TRUE(request.has_value()) << request.error().full();
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->url, "https://acct.table.core.windows.net/relaytable(PartitionKey='session',RowKey='k')");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"x-ms-date", kDate},
      {"x-ms-version", "2019-02-02"},
      {"Accept", "application/json;odata=nometadata"},
      // HMAC of "Tue, 01 Aug 2023 09:05:07 GMT\n/acct/relaytable(PartitionKey='session',RowKey='k')"
      {"Authorization", "SharedKeyLite acct:jAQzcB3zibJN1ppDUwLiwbNtrv2d/yaOl2sJbLJuOqA="},
  };
  EXPECT_EQ(request->headers, expected);
}

// Both requests are built at the same standing time and start out with equal signatures; add_query
// then changes only the URL of one. The first parameter is joined with a question mark and the
// second with an ampersand, and the dollar sign of each name becomes %24.
TEST_F(TableRequestTest, QueryParametersAddedAfterSigningLeaveTheSignature) {
  auto bare = table_request(config_, "GET", query_path("relaytable"));
  auto queried = table_request(config_, "GET", query_path("relaytable"));
  ASSERT_TRUE(bare && queried);
  add_query(*queried, "$filter", "PartitionKey eq 'friendship' and (SenderId eq '42' or RecipientId eq '42')");
  add_query(*queried, "$top", "256");
  EXPECT_EQ(queried->url,
            "https://acct.table.core.windows.net/relaytable()?%24filter=PartitionKey%20eq%20%27friendship%27%20and%20"
            "%28SenderId%20eq%20%2742%27%20or%20RecipientId%20eq%20%2742%27%29&%24top=256");
  EXPECT_EQ(*header(*queried, "Authorization"), *header(*bare, "Authorization"));
}

TEST_F(TableRequestTest, AKeyThatIsNotBase64FailsBeforeAnythingIsSigned) {
  // Without padding the text has 22 characters, which is no multiple of four.
  config_.key = "c2VjcmV0LWtleS1ieXRlcw";  // padding left off
  auto request = table_request(config_, "GET", "relaytable()");
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(request.error().message(), "TANDOR_TABLE_KEY is not valid base64");
}

// A path-style endpoint already carries the account in its URL path, so the account appears twice:
// once as the resource's own prefix and once from the path. A slash at the end of the endpoint
// must not be doubled, and the colons inside an IPv6 host must not disturb where the path begins.
TEST(CanonicalResource, CoversTheWholeRequestPathOfPublicAndPathStyleEndpoints) {
  EXPECT_EQ(canonical_resource("acct", "https://acct.table.core.windows.net", "t(PartitionKey='a',RowKey='b')"),
            "/acct/t(PartitionKey='a',RowKey='b')");
  EXPECT_EQ(canonical_resource("devstoreaccount1", "http://127.0.0.1:10002/devstoreaccount1", "t()"),
            "/devstoreaccount1/devstoreaccount1/t()");
  EXPECT_EQ(canonical_resource("devstoreaccount1", "http://[::1]:10000/devstoreaccount1/", "diag/r.json"),
            "/devstoreaccount1/devstoreaccount1/diag/r.json");
}

// Encoding works byte by byte with upper-case hex digits, so a two-byte UTF-8 character gives two
// escapes. A blank becomes %20, and a plus becomes %2B so that no reader can take it for a blank.
TEST(PercentEncodeQuery, KeepsOnlyUnreservedBytes) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"a b", "a%20b"},
      {"a&b=c", "a%26b%3Dc"},
      {"x/y", "x%2Fy"},
      {"~-._AZaz09", "~-._AZaz09"},
      {"\xc3\xa9", "%C3%A9"},
      {"+", "%2B"},
  };
  for (const Case& c : cases) EXPECT_EQ(net::percent_encode(c.text), c.encoded) << c.text;
}

// A quote inside a key is doubled, so it cannot end the literal. In the third case the quote after
// x becomes two, and the parenthesis behind it becomes %29, so the whole text remains one row key.
// Slash, backslash, question mark, hash and the line break are refused instead of encoded, in the
// cases below.
TEST(EntityPath, KeysStayInsideTheirLiterals) {
  struct Case {
    const char* partition;
    const char* row;
    const char* path;  // nullptr: refused
  };
  const Case cases[] = {
      {"session", "c8963414bf6c4c869eeac5f8a057c3dc574d422f1b108397b66f67bab3d2f981",
       "t(PartitionKey='session',RowKey='c8963414bf6c4c869eeac5f8a057c3dc574d422f1b108397b66f67bab3d2f981')"},
      {"friendship", "42_43", "t(PartitionKey='friendship',RowKey='42_43')"},
      {"profile", "x') or (RowKey eq 'y", "t(PartitionKey='profile',RowKey='x''%29%20or%20%28RowKey%20eq%20''y')"},
      {"profile", "a b%", "t(PartitionKey='profile',RowKey='a%20b%25')"},
      {"profile", "a/b", nullptr},
      {"profile", "a?b", nullptr},
      {"profile", "a#b", nullptr},
      {"pro\\file", "a", nullptr},
      {"profile", "a\nb", nullptr},
  };
  for (const Case& c : cases) {
    auto path = entity_path("t", c.partition, c.row);
    if (c.path == nullptr) {
      EXPECT_FALSE(path.has_value()) << c.row;
    } else {
      ASSERT_TRUE(path.has_value()) << c.row;
      EXPECT_EQ(*path, c.path);
    }
  }
  EXPECT_EQ(odata_string("O'Brien"), "'O''Brien'");
}

// The text starts with the verb and eleven standard header values, one per line and empty where
// unused: the length is on the fourth line and the type on the sixth. The date's line stays empty
// because x-ms-date is signed further down. The x-ms headers follow in alphabetical order, then
// the resource.
TEST(BlobSignature, StringToSignHasTheFixedHeadersAndTheBlobsResource) {
  const DiagnosticsStore store{.account = "acct",
                               .key = kKey,
                               .container = "diag",
                               .endpoint = "https://acct.blob.core.windows.net",
                               .request_timeout = 8s,
                               .clock = &system_clock()};
  const std::string path = "diag/reports/0123456789abcdef0123456789abcdef.json";
  EXPECT_EQ(blob_string_to_sign(store, 1234, kDate, path),
            "PUT\n\n\n1234\n\napplication/json\n\n\n\n\n\n\n"
            "x-ms-blob-type:BlockBlob\nx-ms-date:Tue, 01 Aug 2023 09:05:07 GMT\nx-ms-version:2021-12-02\n"
            "/acct/diag/reports/0123456789abcdef0123456789abcdef.json");
  auto signed_value = sign_blob_request(store, 1234, kDate, path);
  ASSERT_TRUE(signed_value.has_value()) << signed_value.error().full();
  EXPECT_EQ(*signed_value, "SharedKey acct:kkvcpRdxsy1KA2yS+2UUVr9qVq59uJsff1xk6Ambmug=");

  // A zero length is signed as an empty line, as the service computes it.
  EXPECT_TRUE(blob_string_to_sign(store, 0, kDate, path).starts_with("PUT\n\n\n\n\napplication/json\n"));

  // With a path-style endpoint the account is repeated in the resource, just as for tables.
  DiagnosticsStore emulator = store;
  emulator.account = "devstoreaccount1";
  emulator.endpoint = "http://127.0.0.1:10000/devstoreaccount1";
  EXPECT_TRUE(blob_string_to_sign(emulator, 1, kDate, path).ends_with("\n/devstoreaccount1/devstoreaccount1/" + path));

  // Blob requests report a bad key under the same variable name as table requests.
  DiagnosticsStore bad_key = store;
  bad_key.key = "not base64!";
  auto refused = sign_blob_request(bad_key, 1234, kDate, path);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "TANDOR_TABLE_KEY is not valid base64");
}

TEST(Endpoints, SignedRequestsGoOverTlsOrStayOnLoopback) {
  struct Case {
    const char* endpoint;
    bool allowed;
  };
  const Case cases[] = {
      {"https://acct.table.core.windows.net", true},
      {"https://storage.example.test:8443/acct", true},
      {"http://127.0.0.1:10002/devstoreaccount1", true},
      {"http://[::1]:10002/devstoreaccount1", true},
      {"http://localhost:10002/devstoreaccount1", true},
      {"http://storage.example.test/acct", false},
      {"http://10.0.0.1:10002/acct", false},
      {"ftp://127.0.0.1/acct", false},
      {"https://user:pw@acct.table.core.windows.net", false},
      {"https://acct.table.core.windows.net?sig=x", false},
      {"acct.table.core.windows.net", false},
  };
  for (const Case& c : cases) EXPECT_EQ(check_endpoint(c.endpoint).has_value(), c.allowed) << c.endpoint;
}

}  // namespace
}  // namespace tandor::relay::storage
