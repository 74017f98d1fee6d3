/*
 * Checks browser sign-in at three levels: the HTTP base derived from the relay's WebSocket
 * address, the reader of poll replies, and the whole flow against a fake relay. For the flow, the
 * fixture runs each attempt to its end on a fresh runtime, with the browser replaced by a list of
 * the URLs it was asked to open. APPDATA points into a temporary folder, so the stored session can
 * be read after a success and its absence checked after a failure.
 */
#include "engine/src/auth/browser_sign_in.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

#include "common/async/runtime.hpp"
#include "tests/support/fake_sign_in_relay.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::engine {
namespace {

using testing::FakeSignInRelay;

TEST(SignIn, RelayBaseFromTheWebSocketAddress) {
  struct Case {
    std::string server, base;
  } cases[] = {
      {"ws://127.0.0.1:9000/ws", "http://127.0.0.1:9000"},
      {"ws://127.0.0.1:9000/ws/", "http://127.0.0.1:9000"},
      {"ws://127.0.0.1:9000/ws/ws", "http://127.0.0.1:9000"},
      {"wss://relay.example/ws/", "https://relay.example"},
      {"wss://relay.example/signal/ws", "https://relay.example/signal"},
      {"https://relay.example/ws", "https://relay.example"},
      {"WS://x/ws", "WS://x"},
  };
  for (const auto& c : cases) EXPECT_EQ(relay_http_base(c.server), c.base) << c.server;
}

// The column in an error is where reading stopped: {"message":"x"} has 15 characters and the
// missing field is noticed at the last, while a duplicate `status` is reported at 28, right after
// the second key. The array form is accepted as well, with the status first and the fields in
// order.
TEST(SignIn, PollBodyReader) {
  struct Case {
    std::string body;
    std::string outcome;  // "waiting", "ready:<name>:<avatar>", "failed:<message>", "unknown", or "error:<text>"
  } cases[] = {
      {R"({"status":"waiting","message":null})", "waiting"},
      {R"({"session":"t","id":"1","name":"Ann","status":"ready"})", "ready:Ann:-"},
      {R"({"status":"ready","session":"t","id":"1","name":"Ann","avatar_url":"u"})", "ready:Ann:u"},
      {R"({"status":"failed","message":"Discord sign-in failed"})", "failed:Discord sign-in failed"},
      {R"({"status":"unknown","extra":[1,2]})", "unknown"},
      {R"(["ready","t","1","Ann",null])", "ready:Ann:-"},
      {R"({"message":"x"})", "error:missing field `status` at line 1 column 15"},
      {R"({"status":"waiting","status":"ready"})", "error:duplicate field `status` at line 1 column 28"},
      {R"({"status":"Ready"})", "error:unknown variant `Ready`, expected one of `waiting`, `ready`, `failed`, `unknown` at line 1 column 17"},
      {R"({"status":"ready","session":"t","id":"1"})", "error:missing field `name` at line 1 column 41"},
      {R"({"status":"failed","message":3})", "error:invalid type: integer `3`, expected a string at line 1 column 30"},
      {"null", "error:invalid type: null, expected internally tagged enum PollBody at line 1 column 4"},
      {"<html>503</html>", "error:expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto got = deserialize_poll_body(c.body);
    // Each result is flattened to text so that one table can hold successes and errors alike. An
    // avatar that is absent or null shows as "-".
    std::string outcome;
    if (!got) {
      outcome = "error:" + got.error();
    } else if (std::holds_alternative<poll_body::Waiting>(*got)) {
      outcome = "waiting";
    } else if (auto* r = std::get_if<poll_body::Ready>(&*got)) {
      outcome = "ready:" + r->name + ":" + r->avatar_url.value_or("-");
    } else if (auto* f = std::get_if<poll_body::Failed>(&*got)) {
      outcome = "failed:" + f->message;
    } else {
      outcome = "unknown";
    }
    EXPECT_EQ(outcome, c.outcome) << c.body;
  }
}

class SignInFlow : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("APPDATA", appdata_.path().c_str()); }

  Result<Session> sign_in(const FakeSignInRelay& relay, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The short pause keeps tests with several polls quick; the time limit is what the timeout
    // test varies.
    SignInSettings settings{.time_limit = limit, .poll_pause = std::chrono::milliseconds(10)};
    settings.open_browser = [this](const std::string& url) -> Status {
      // Capturing `this` is sound because block_on returns only when the sign-in has finished,
      // while the fixture still exists.
      opened_.push_back(url);
      return {};
    };
    auto runtime = async::build_async_runtime(2);
    return runtime->block_on(sign_in_with_browser(relay.server_url(), settings));
  }

  std::filesystem::path session_file() const { return appdata_.path() / "tandor" / "session.json"; }

  // Declared before env_, so it is destroyed after it: the folder exists for as long as APPDATA is
  // set to it.
  testing::TempFolder appdata_;
  testing::ScopedEnv env_;
  std::vector<std::string> opened_;
};

const std::string kWaiting = FakeSignInRelay::json_answer(R"({"status":"waiting"})");

TEST_F(SignInFlow, ReadyAfterWaitingStoresTheSession) {
  // The dropped connection between two waiting replies shows that a failed poll is retried and
  // does not end the sign-in.
  FakeSignInRelay relay(FakeSignInRelay::Start::Ok,
                        {kWaiting, FakeSignInRelay::kDropConnection, kWaiting,
                         FakeSignInRelay::json_answer(R"({"status":"ready","session":"tok","id":"42","name":"Ann"})")});
  auto session = sign_in(relay);
  ASSERT_TRUE(session) << session.error().full();
  EXPECT_EQ(*session, (Session{"tok", "42", "Ann", std::nullopt}));
  // The browser is opened exactly once, however many polls follow.
  EXPECT_EQ(opened_, std::vector<std::string>{relay.authorize_url()});
  auto targets = relay.targets();
  // One start request and four polls, the dropped one included.
  ASSERT_EQ(targets.size(), 5u);
  EXPECT_EQ(targets[0], "/auth/start");
  // The state is form-encoded: "s 1&x" becomes "s+1%26x". A bare & would end the parameter early.
  EXPECT_EQ(targets[1], "/auth/poll?state=s+1%26x");
  std::ifstream in(session_file());
  std::string text{std::istreambuf_iterator<char>(in), {}};
  // The file is compared byte for byte: two-space indentation, an explicit null for the missing
  // avatar and no final newline.
  EXPECT_EQ(text, "{\n  \"token\": \"tok\",\n  \"id\": \"42\",\n  \"name\": \"Ann\",\n  \"avatar_url\": null\n}");
}

TEST_F(SignInFlow, FailuresEndTheSignInWithTheirMessage) {
  struct Case {
    FakeSignInRelay::Start start;
    std::vector<std::string> polls;
    std::string error;
  } cases[] = {
      {FakeSignInRelay::Start::Unavailable, {},
       "the relay does not have Discord login configured: HTTP status server error (503 Service Unavailable)"},
      {FakeSignInRelay::Start::Ok, {FakeSignInRelay::json_answer(R"({"status":"failed","message":"Discord sign-in failed"})")},
       "Discord sign-in failed"},
      {FakeSignInRelay::Start::Ok, {kWaiting, FakeSignInRelay::json_answer(R"({"status":"unknown"})")}, "login attempt expired"},
      {FakeSignInRelay::Start::Ok, {testing::http_response(503, "Service Unavailable", "<html>down</html>", "text/html")},
       "error decoding response body: expected value at line 1 column 1"},
  };
  // A 503 at the start has its own message, whereas a 503 during polling is read as a poll body
  // and fails on its HTML. Both end the attempt, unlike a dropped connection.
  for (const auto& c : cases) {
    FakeSignInRelay relay(c.start, c.polls);
    auto session = sign_in(relay);
    ASSERT_FALSE(session) << c.error;
    EXPECT_EQ(session.error().full(), c.error);
    // The cases share one folder, so a file written by any of them would show here.
    EXPECT_FALSE(std::filesystem::exists(session_file()));
  }
}

TEST_F(SignInFlow, SilentRelayEndsWithinTheLimit) {
  FakeSignInRelay silent(FakeSignInRelay::Start::Silent, {});
  auto started = std::chrono::steady_clock::now();
  auto session = sign_in(silent, std::chrono::milliseconds(500));
  ASSERT_FALSE(session);
  // Compares the top message alone, leaving out the causes that full() would add.
  EXPECT_EQ(session.error().message(), "could not reach the relay");
  // Well above the 500 ms limit to allow for a slow machine, yet below the fixture's default of 10
  // seconds, so a limit that was ignored would show.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  // Here the start succeeds and the limit runs out during polling, which gives a different
  // message.
  FakeSignInRelay waiting(FakeSignInRelay::Start::Ok, {kWaiting});
  session = sign_in(waiting, std::chrono::milliseconds(300));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().full(), "login timed out");
}

}  // namespace
}  // namespace tandor::engine
