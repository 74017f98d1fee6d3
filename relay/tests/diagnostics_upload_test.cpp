/*
 * Tests diagnostics uploads from the inside out: parsing, validation and the upload windows as
 * plain calls, then the handler with a body that records how it was read, and last a whole upload
 * into a storage emulator. Handler tests need no sign-in, because they put a session straight into
 * the shared auth state. The global operator new is replaced for the whole test program, but it
 * counts only while one test has switched counting on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <regex>
#include <string>
#include <vector>

#include "common/async/runtime.hpp"
#include "common/digest.hpp"
#include "common/json/reader.hpp"
#include "relay/src/diagnostics/upload_diagnostics.hpp"
#include "relay/src/diagnostics/upload_request.hpp"
#include "tests/support/azurite.hpp"

// Bytes allocated while a test counts them, to show what reading a body holds on to.
namespace {
// Both are atomic because other threads may allocate at the same time. They are also
// constant-initialised, so allocations made before main find them ready.
std::atomic<bool> counting_allocations{false};
std::atomic<std::size_t> allocated_bytes{0};
}  // namespace

void* operator new(std::size_t size) {
  // Adds up the sizes asked for and subtracts nothing on release, so the figure is a total and not
  // a peak.
  if (counting_allocations) allocated_bytes += size;
  // malloc(0) may return null, which would look like running out of memory, so an empty request
  // asks for one byte.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// Blocks come from malloc above, so both forms of delete must give them back with free.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace tandor::relay::diagnostics {
namespace {

using namespace std::chrono_literals;
namespace http = boost::beast::http;

// One valid log entry. In the raw string the \n is two characters, which JSON then reads as a line
// feed.
const std::string kLog = R"({"name":"tandor-media-42.jsonl","contents":"{}\n","truncated":false})";

// Both arguments are pasted in as JSON, so a string report must bring its own quotes. That also
// lets a case pass something malformed.
std::string upload_with(std::string_view report, std::string_view logs = "[]") {
  return R"({"schema":1,"report":)" + std::string(report) + R"(,"logs":)" + std::string(logs) + "}";
}

TEST(UploadRequest, ReadsAndChecksTheBody) {
  struct Case {
    std::string body;
    bool valid;
  };
  // Limits are tried at the last length allowed and at one more: 32,768 and 32,769 for the report,
  // 131,072 and 131,073 for a log's contents.
  const std::string big_report = "\"" + std::string(32768, 'r') + "\"";
  const std::string too_big_report = "\"" + std::string(32769, 'r') + "\"";
  const std::string full_log = R"({"name":"tandor-media-1.jsonl","contents":")" + std::string(131072, 'c') + R"(","truncated":true})";
  const std::string long_log = R"({"name":"tandor-media-1.jsonl","contents":")" + std::string(131073, 'c') + R"(","truncated":true})";
  // The accepted bodies come first, then the refused ones. Objects and arrays are both accepted,
  // for the upload and for a log, but members may not be missing, extra or repeated. The schema
  // must be written as the integer 1: 1.0 and 1e0 are refused although they are equal to it.
  const Case cases[] = {
      {upload_with("\"x\""), true},
      {R"([1,"x",[]])", true},  // the array form
      {upload_with("\"x\"", "[" + kLog + "," + kLog + "," + kLog + "]"), true},
      {upload_with("\"x\"", R"([["tandor-media-4294967295.jsonl","",true]])"), true},
      {upload_with(big_report), true},
      {upload_with("\"x\"", "[" + full_log + "]"), true},
      {"", false},
      {R"({"schema":1,"report":"x"})", false},                      // no logs
      {R"({"schema":1,"report":"x","logs":[],"extra":0})", false},  // a fourth member
      {R"({"schema":1,"report":"x","logs":[],"logs":[]})", false},
      {R"([1,"x",[],0])", false},
      {upload_with("\"x\"", R"([{"name":"tandor-media-1.jsonl","contents":"","truncated":false,"x":1}])"), false},
      {R"({"schema":"1","report":"x","logs":[]})", false},
      {R"({"schema":1.0,"report":"x","logs":[]})", false},
      {R"({"schema":1e0,"report":"x","logs":[]})", false},
      {R"({"schema":2,"report":"x","logs":[]})", false},
      {R"({"schema":1,"report":null,"logs":[]})", false},
      {upload_with("\" \\t\\n\\u3000\""), false},  // only white space
      {upload_with(too_big_report), false},
      {upload_with("\"x\"", "[" + kLog + "," + kLog + "," + kLog + "," + kLog + "]"), false},
      {upload_with("\"x\"", "[" + long_log + "]"), false},
      {"\xEF\xBB\xBF" + upload_with("\"x\""), false},  // a byte order mark is not white space
  };
  for (const auto& c : cases) {
    auto request = parse_upload(c.body);
    // A body counts as valid only when it passes both steps; a failed parse ends the expression
    // before validation would dereference it. The cut to 120 characters keeps a failure with a
    // huge body readable.
    EXPECT_EQ(request && validate_upload(*request), c.valid) << c.body.substr(0, 120);
  }
}

TEST(UploadRequest, ReadingStopsAtTheLogOverTheLimit) {
  // Fills the body almost to the size limit with small valid logs. Only three are allowed, so
  // reading has to give up at the fourth, close to the beginning.
  std::string logs = "[" + kLog;
  while (logs.size() < kMaxBodyBytes - 100) logs += "," + kLog;
  const std::string body = upload_with("\"x\"", logs + "]");
  // The total is cleared before counting starts, and counting stops before the checks, so the
  // figure covers the parse and not the building of the body or the test's own messages.
  allocated_bytes = 0;
  counting_allocations = true;
  const bool read = parse_upload(body).has_value();
  counting_allocations = false;
  EXPECT_FALSE(read);
  EXPECT_LT(allocated_bytes.load(), 64u * 1024) << "the whole body was read into memory";
}

// The number runs from 1 to 4,294,967,295, the largest unsigned 32-bit value; one more is refused.
// So are a leading zero, a sign and a digit outside ASCII.
TEST(UploadRequest, MediaLogNames) {
  for (std::string_view good : {"tandor-media-1.jsonl", "tandor-media-4294967295.jsonl", "tandor-media-907.jsonl"}) {
    EXPECT_TRUE(is_media_log_name(good)) << good;
  }
  for (std::string_view bad : {"tandor-media-0.jsonl", "tandor-media-01.jsonl", "tandor-media-4294967296.jsonl",
                               "tandor-media-12345678901.jsonl", "tandor-media-.jsonl", "tandor-media-1.json",
                               "Tandor-media-1.jsonl", "tandor-media-+1.jsonl", "tandor-media-\xD9\xA1.jsonl"}) {
    EXPECT_FALSE(is_media_log_name(bad)) << bad;
  }
}

TEST(UploadRequest, TheEnvelopeKeepsItsMemberOrder) {
  auto request = parse_upload(R"([1,"r\u00e9",[["tandor-media-7.jsonl","a\"b",true]]])");
  ASSERT_TRUE(request);
  EXPECT_EQ(encode_envelope(12, "h", *request),
            "{\"received_at_unix_ms\":12,\"account_id_hash\":\"h\",\"request\":{\"schema\":1,\"report\":\"r\xC3\xA9\","
            "\"logs\":[{\"name\":\"tandor-media-7.jsonl\",\"contents\":\"a\\\"b\",\"truncated\":true}]}}");
}

TEST(UploadWindows, ThreePerAccountPerMinuteAndAtMost4096Accounts) {
  UploadWindows windows;
  // Times are passed in, so the test steps through two minutes without sleeping.
  const Clock::MonotonicTime start{std::chrono::seconds(1000)};
  // Uploads at 0, 1 and 2 seconds use up the window; the one at 59 seconds is the fourth.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(check_upload_window(windows, "a", start + std::chrono::seconds(i)));
  EXPECT_FALSE(check_upload_window(windows, "a", start + 59s));
  EXPECT_TRUE(check_upload_window(windows, "a", start + 60s)) << "a new window 60 s after the first upload";

  // Account "a" is tracked already, so 4,095 others bring the total to 4,096 and leave no place
  // for a newcomer.
  for (int i = 1; i < 4096; ++i) ASSERT_TRUE(check_upload_window(windows, "other" + std::to_string(i), start + 61s));
  EXPECT_FALSE(check_upload_window(windows, "newcomer", start + 61s));
  EXPECT_TRUE(check_upload_window(windows, "a", start + 61s)) << "tracked accounts keep their windows";
  // At 121 seconds the window of "a", begun at 60, and those begun at 61 are all at least 60
  // seconds old, so sweeping them makes room.
  EXPECT_TRUE(check_upload_window(windows, "newcomer", start + 121s)) << "old windows are swept first";
}

TEST(ReportId, Is32LowercaseHexDigits) {
  const std::regex form("[0-9a-f]{32}");
  const std::string a = new_report_id(), b = new_report_id();
  // regex_match has to cover the whole string, so a longer id would fail as well.
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
}

// A body that records whether anyone read it.
class WatchedBody final : public server::RequestBody {
 public:
  // The outcome is either the body's text or the failure that reading it should report.
  explicit WatchedBody(std::expected<std::string, server::BodyFailure> outcome) : outcome_(std::move(outcome)) {}
  boost::asio::awaitable<std::expected<std::string, server::BodyFailure>> read(
      std::size_t limit, std::optional<async::Duration> time_limit) override {
    // Recorded before the outcome is given, so a failing read counts as a read too. The limits are
    // only noted for the test to compare, not applied.
    read_ = true;
    limit_ = limit;
    time_limit_ = time_limit;
    co_return outcome_;
  }
  boost::asio::ip::address client_address() const override { return boost::asio::ip::address_v4::loopback(); }
  bool client_left() override { return false; }
  bool read_ = false;
  std::size_t limit_ = 0;
  std::optional<async::Duration> time_limit_{};

 private:
  std::expected<std::string, server::BodyFailure> outcome_;
};

class UploadHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.auth_store.auth = std::make_shared<auth::SharedAuthState>();
    // The state is a parameter and not a capture, because a coroutine keeps its parameters in its
    // own frame while captures stay in the lambda object. The copy shares the auth state, so the
    // session is visible through app_.
    runtime_.block_on([](server::AppState app) -> boost::asio::awaitable<void> {
      auto state = co_await app.auth_store.auth->lock();
      // Makes "Bearer token-a" a signed-in account with the id 1234, the key under which its
      // uploads are counted. The creation time is now, so the session is fresh.
      auth::cache_session(*state, "token-a",
                          auth::CachedSession{.identity = {.id = "1234", .name = "A", .avatar_url = std::nullopt},
                                              .created_at = system_clock().wall_now()});
    }(app_));
    // Storage has to be configured for the handler to get past that check, but no test of this
    // fixture expects an upload to be stored.
    state_->store = storage::DiagnosticsStore{.account = "devstoreaccount1", .key = "a2V5", .container = "reports",
                                              .endpoint = "http://127.0.0.1:9"};
  }

  server::HttpResponse post(server::RequestBody& body, std::optional<std::string> token = "token-a",
                            std::optional<std::string> length = std::nullopt) {
    // The length header is set only when a test asks for it, so it can declare a size that has
    // nothing to do with the body.
    server::HttpRequest head(http::verb::post, "/diagnostics", 11);
    if (token) head.set(http::field::authorization, "Bearer " + *token);
    if (length) head.set(http::field::content_length, *length);
    return runtime_.block_on(upload_diagnostics(state_, head, body, app_));
  }

  async::Runtime runtime_ = std::move(async::build_async_runtime(2).value());
  server::AppState app_;
  std::shared_ptr<DiagnosticsState> state_ = std::make_shared<DiagnosticsState>();
};

// The order of the steps matters: every upload that gets past sign-in spends one of the account's
// three, even if it is refused later. The oversize, stalled and garbage uploads use them up for
// the last step.
TEST_F(UploadHandler, AnswersCheckByCheckWithoutReadingWhatItMustNot) {
  {
    std::vector<async::SemaphorePermit> busy;
    // Takes all four slots. The request has no token either, yet the answer is 429 and not 401, so
    // slots are checked before sign-in. The permits are released at the end of the block, which
    // frees the slots for the steps below.
    for (int i = 0; i < 4; ++i) busy.push_back(std::move(*state_->upload_slots.try_acquire()));
    WatchedBody body(std::string("{}"));
    auto answer = post(body, std::nullopt);
    EXPECT_EQ(answer.result_int(), 429u);
    EXPECT_EQ(answer.body(), "too many diagnostics uploads; try again shortly");
    EXPECT_FALSE(body.read_);
  }
  WatchedBody unsigned_body(std::string("{}"));
  EXPECT_EQ(post(unsigned_body, std::nullopt).result_int(), 401u);
  EXPECT_TRUE(state_->upload_windows.empty()) << "a refused sign-in spends no upload";

  WatchedBody declared(std::string("{}"));
  // 2,097,153 is one byte over 2 MiB. The body itself is two bytes, so the refusal can only come
  // from the declared length.
  auto too_large = post(declared, "token-a", "2097153");
  EXPECT_EQ(too_large.result_int(), 413u);
  EXPECT_EQ(too_large.body(), "diagnostics upload exceeds the size limit");
  EXPECT_FALSE(declared.read_) << "a declared oversize body is not read";

  WatchedBody stalled(std::unexpected(server::BodyFailure::TimedOut));
  // A length written as "+17" does not get the upload refused, and it does not narrow the read:
  // the limit passed on is still the full kMaxBodyBytes.
  auto timed_out = post(stalled, "token-a", "+17");
  EXPECT_EQ(timed_out.result_int(), 408u);
  EXPECT_EQ(stalled.limit_, kMaxBodyBytes);
  EXPECT_EQ(stalled.time_limit_, async::Duration(kBodyTimeLimit));

  WatchedBody garbage(std::string("not json"));
  auto invalid = post(garbage, "token-a", "abc");  // an unreadable length is left to the body
  EXPECT_EQ(invalid.result_int(), 400u);
  EXPECT_EQ(invalid.body(), "invalid diagnostics upload payload");

  // This body is valid, so only the count can refuse it.
  WatchedBody fourth(std::string(upload_with("\"x\"")));
  auto limited = post(fourth);
  EXPECT_EQ(limited.result_int(), 429u) << "three uploads were counted already";
  EXPECT_EQ(limited.body(), "diagnostics upload limit reached; try again shortly");
}

TEST_F(UploadHandler, WithoutStorageEveryUploadIsUnavailable) {
  state_->store.reset();
  WatchedBody body(upload_with("\"x\""));
  auto answer = post(body);
  EXPECT_EQ(answer.result_int(), 503u);
  EXPECT_EQ(answer.body(), "diagnostics uploads are temporarily unavailable");
  // The upload is counted before the missing storage is noticed, so an unavailable service still
  // uses up the account's allowance.
  EXPECT_EQ(state_->upload_windows.at("1234").count, 1u);
}

TEST(UploadToStorage, StoresTheEnvelopeUnderReports) {
  auto azurite = testing::Azurite::start();
  ASSERT_TRUE(azurite) << azurite.error().full();
  // The container is created by the test, before the handler writes to it.
  ASSERT_TRUE((*azurite)->create_container("tandor-reports"));
  auto runtime = std::move(async::build_async_runtime(2).value());
  server::AppState app;
  app.auth_store.auth = std::make_shared<auth::SharedAuthState>();
  runtime.block_on([](server::AppState app) -> boost::asio::awaitable<void> {
    auto state = co_await app.auth_store.auth->lock();
    auth::cache_session(*state, "token-b",
                        auth::CachedSession{.identity = {.id = "987", .name = "B", .avatar_url = std::nullopt},
                                            .created_at = system_clock().wall_now()});
  }(app));
  auto state = std::make_shared<DiagnosticsState>();
  state->store = storage::DiagnosticsStore{.account = std::string(testing::kAzuriteAccount),
                                           .key = std::string(testing::kAzuriteKey),
                                           .container = "tandor-reports",
                                           .endpoint = (*azurite)->blob_endpoint()};
  server::HttpRequest head(http::verb::post, "/diagnostics", 11);
  head.set(http::field::authorization, "Bearer token-b");
  server::StoredBody body(upload_with("\"it froze\"", "[" + kLog + "]"));
  // Taken before the upload, so the time stored in the envelope cannot be earlier.
  const auto before = unix_millis(system_clock().wall_now());
  auto answer = runtime.block_on(upload_diagnostics(state, head, body, app));
  ASSERT_EQ(answer.result_int(), 201u) << answer.body();
  EXPECT_EQ(answer[http::field::content_type], "application/json");
  std::smatch id;
  // The match results point into this string, so it must live as long as id is used.
  const std::string text = answer.body();
  ASSERT_TRUE(std::regex_match(text, id, std::regex(R"re(\{"report_id":"([0-9a-f]{32})"\})re"))) << text;

  // The id in the answer is the blob's name under reports/, which is how a report is found again.
  auto blob = (*azurite)->read_blob("tandor-reports/reports/" + id[1].str() + ".json");
  ASSERT_TRUE(blob) << blob.error().full();
  std::smatch stamp;
  ASSERT_TRUE(std::regex_search(*blob, stamp, std::regex(R"re(^\{"received_at_unix_ms":(\d+),)re"))) << *blob;
  EXPECT_GE(std::stoull(stamp[1]), before);
  // The account appears only as the SHA-256 digest of its id. Searching for the members as one
  // piece also checks their order.
  EXPECT_NE(blob->find("\"account_id_hash\":\"" + sha256_hex("987") + "\",\"request\":{\"schema\":1,\"report\":\"it froze\""),
            std::string::npos)
      << *blob;
}

}  // namespace
}  // namespace tandor::relay::diagnostics
