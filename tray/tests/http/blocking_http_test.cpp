/*
 * Sends real requests through perform_http, and in one test also through the pooled and stoppable
 * senders, to two local servers, one speaking TLS and one plain HTTP. Both servers run the
 * fixture's one handler, which records the request under a mutex and then calls the answer the
 * test has installed. A test therefore installs an answer if the default will not do, sends, and
 * compares the outcome with what seen() holds. Certificates verify only while SSL_CERT_FILE names
 * the CA that the TLS server made for itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "tests/support/connect_proxy.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/test_certificates.hpp"
#include "tray/src/http/blocking_http.hpp"
#include "tray/src/http/pooled_http.hpp"
#include "tray/src/http/stoppable_http.hpp"
#include "tray/tests/http/tls_test_server.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;
using testing::TestRequest;
using testing::TlsTestServer;

// The order of the members matters. Both servers are built from handler_, and tls_ also from the
// path of certificates_, so they come after them. Destruction runs backwards, so the servers go
// before the answer, the request list and the mutex that the handler reaches through this.
class BlockingHttp : public ::testing::Test {
 protected:
  // The CA path exists only once tls_ has been built, so the variable is set here, after the
  // members.
  void SetUp() override { env_.set("SSL_CERT_FILE", tls_.ca_file().c_str()); }

  // Returns a copy made under the lock, so a test can go through it while further requests are
  // being recorded.
  std::vector<TestRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Replaces the answer for requests that arrive from now on. One already being answered keeps the
  // copy it took.
  void answer_with(std::function<void(const TestRequest&, const testing::AnswerWriter&)> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }

  tandor::testing::TempFolder certificates_;
  std::mutex mutex_;
  std::vector<TestRequest> seen_;
  std::function<void(const TestRequest&, const testing::AnswerWriter&)> answer_ =
      [](const TestRequest&, const testing::AnswerWriter& write) { write(testing::test_answer(200, "hello")); };
  // The answer is copied under the lock but called outside it, so one that writes slowly or waits
  // does not block seen() or answer_with(). The request is recorded before anything is written, so
  // a client holding a response can count on finding its request in seen().
  testing::TestHandler handler_ = [this](const TestRequest& request, const testing::AnswerWriter& write) {
    std::function<void(const TestRequest&, const testing::AnswerWriter&)> answer;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(request);
      answer = answer_;
    }
    answer(request, write);
  };
  TlsTestServer tls_{handler_, certificates_.path()};
  TlsTestServer plain_{handler_, std::nullopt};
  tandor::testing::ScopedEnv env_;
};

TEST_F(BlockingHttp, SendsTokenAndUserAgentOverTls) {
  HttpRequest request{.method = "POST", .url = tls_.origin() + "/diagnostics", .bearer_token = "secret", .body = "{}"};
  request.headers.emplace_back("Content-Type", "application/json");
  auto response = perform_http(request);
  ASSERT_TRUE(response) << response.error().error.full();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello");
  auto requests = seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "{}");
  // Matching up to the line end shows that nothing follows the token.
  EXPECT_NE(requests[0].head.find("Authorization: Bearer secret\r\n"), std::string::npos);
  // The version is spelled out here and in the test of all transfer kinds, so both change when the
  // user agent does.
  EXPECT_NE(requests[0].head.find("User-Agent: tandor/1.5.2\r\n"), std::string::npos);
}

TEST(TokenRule, OnlyOverTlsOrToLoopback) {
  struct Case {
    const char* url;
    bool allowed;
    bool direct;  // past any proxy
  };
  for (auto c : {Case{"https://example.invalid/x", true, false}, Case{"http://127.0.0.1:9/x", true, true},
                 Case{"http://[::1]:9/x", true, true}, Case{"http://localhost/x", true, true},
                 Case{"https://127.0.0.2/x", true, true}, Case{"http://example.invalid/x", false, false},
                 Case{"http://127.0.0.1.example.invalid/x", false, false}, Case{"ftp://127.0.0.1/x", false, true}}) {
    EXPECT_EQ(may_carry_token(c.url), c.allowed) << c.url;
    EXPECT_EQ(goes_direct(c.url), c.direct) << c.url;
  }
  // Names under .invalid never resolve, so an attempt to connect would end in another kind of
  // failure than insecure_token.
  auto refused = perform_http(HttpRequest{.url = "http://example.invalid/x", .bearer_token = "secret"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpFailure::insecure_token);
}

TEST_F(BlockingHttp, RefusesOtherProtocolsAndRedirectsWithAToken) {
  auto ftp = perform_http(HttpRequest{.url = "ftp://127.0.0.1:1/x"});
  ASSERT_FALSE(ftp);
  // The redirect leads from the TLS server to the plain one. Both share this handler, so "/target"
  // is answered with "arrived" there, and that body proves the redirect was followed.
  answer_with([this](const TestRequest& request, const testing::AnswerWriter& write) {
    if (request.target == "/moved") {
      write(testing::test_answer(302, "", "Location: " + plain_.origin() + "/target\r\n"));
    } else {
      write(testing::test_answer(200, "arrived"));
    }
  });
  // Asking for redirects is not enough when a token is set: the caller gets the 302 itself.
  auto with_token = perform_http(HttpRequest{.url = tls_.origin() + "/moved", .bearer_token = "secret",
                                             .follow_redirects = true});
  ASSERT_TRUE(with_token);
  EXPECT_EQ(with_token->status, 302) << "not followed";
  auto without = perform_http(HttpRequest{.url = tls_.origin() + "/moved", .follow_redirects = true});
  ASSERT_TRUE(without);
  EXPECT_EQ(without->body, "arrived");
}

// Every transfer kind gets its handle from the one set-up: each sends the user agent and the
// token, follows no redirect unasked or with a token, trusts SSL_CERT_FILE, and refuses a request
// that may not go before connecting.
TEST_F(BlockingHttp, EveryTransferKindSharesTheOneSetUp) {
  answer_with([this](const TestRequest& request, const testing::AnswerWriter& write) {
    if (request.target == "/moved") {
      // The target is on the same recording server, so a redirect followed by mistake would show
      // up as one more entry in seen().
      write(testing::test_answer(302, "", "Location: " + tls_.origin() + "/target\r\n"));
    } else {
      write(testing::test_answer(200, "arrived"));
    }
  });
  auto pooled = PooledHttp::build();
  ASSERT_TRUE(pooled);
  auto stoppable = StoppableHttp::build("tandor-test-http");
  ASSERT_TRUE(stoppable);
  // The pair is kept whole until the test ends. Only its second half is handed to perform, and
  // nothing here uses the first, so no transfer is stopped.
  const auto never_stopped = make_wake_signal();
  struct Kind {
    const char* name;
    std::function<HttpOutcome(const HttpRequest&)> send;
  };
  // Wraps the three senders in one signature so that the loop below can put each through the same
  // steps. The pooled and stoppable ones are built once and used again for each request, which
  // also shows that a refusal or a token leaves nothing behind that breaks the next call.
  const Kind kinds[] = {
      {"blocking", [](const HttpRequest& request) { return perform_http(request); }},
      {"pooled", [&](const HttpRequest& request) { return (*pooled)->send(request); }},
      {"stoppable", [&](const HttpRequest& request) { return *(*stoppable)->perform(request, never_stopped.second); }},
  };
  struct Refusal {
    std::string url;
    std::string token;
    HttpFailure kind;
  };
  // One refusal for each check made before sending: a token over plain HTTP to another host, a
  // token whose line break would start a header of its own, and a URL that does not parse. The bad
  // token is aimed at the live TLS server, so a connection made anyway would be recorded.
  const Refusal refusals[] = {{"http://example.invalid/x", "secret", HttpFailure::insecure_token},
                              {tls_.origin() + "/x", "a\r\nX-Evil: 1", HttpFailure::bad_token},
                              {"not a url", "secret", HttpFailure::bad_url}};
  for (const Kind& kind : kinds) {
    // Requests add up over the kinds, so counts are taken relative to this one: it is 0, then 2,
    // then 4.
    const std::size_t before = seen().size();
    auto unasked = kind.send(HttpRequest{.url = tls_.origin() + "/moved"});
    ASSERT_TRUE(unasked) << kind.name << ": " << unasked.error().error.full();
    EXPECT_EQ(unasked->status, 302) << kind.name;
    auto with_token = kind.send(HttpRequest{.url = tls_.origin() + "/moved", .bearer_token = "secret",
                                            .follow_redirects = true});
    ASSERT_TRUE(with_token) << kind.name << ": " << with_token.error().error.full();
    EXPECT_EQ(with_token->status, 302) << kind.name;
    const auto requests = seen();
    ASSERT_EQ(requests.size(), before + 2) << kind.name << ": no redirect was followed";
    EXPECT_NE(requests.back().head.find("Authorization: Bearer secret\r\n"), std::string::npos) << kind.name;
    EXPECT_NE(requests.back().head.find("User-Agent: tandor/1.5.2\r\n"), std::string::npos) << kind.name;
    for (const Refusal& refusal : refusals) {
      auto refused = kind.send(HttpRequest{.url = refusal.url, .bearer_token = refusal.token});
      ASSERT_FALSE(refused) << kind.name << ": " << refusal.url;
      EXPECT_EQ(refused.error().kind, refusal.kind) << kind.name << ": " << refusal.url;
    }
    EXPECT_EQ(seen().size(), before + 2) << kind.name << ": a refused request never connects";
  }
}

// With every proxy variable set and no no_proxy, as desktop sessions export them: a request to
// this machine, token or not, goes there directly; plain http elsewhere still goes to the proxy,
// never with a token; https elsewhere tunnels, token and all.
TEST_F(BlockingHttp, ProxiesNeverSeeThisMachineOrAPlainToken) {
  tandor::testing::ConnectProxy proxy;
  proxy.export_everywhere(env_);
  const std::string plain_port = plain_.origin().substr(plain_.origin().rfind(':'));
  // The proxy answers a plain request for a host off this machine itself, without connecting.
  const std::string off_machine = "http://10.77.0.2:9/x";
  // The last two fields are how many heads the proxy and how many requests the servers gain from
  // this one case, not totals.
  struct Case {
    std::string url;
    std::optional<std::string> token;
    std::string outcome;  // the status, or why it was refused
    std::size_t proxy_heads;
    std::size_t server_requests;
  };
  const Case cases[] = {
      {plain_.origin() + "/x", "secret", "200", 0, 1},
      {plain_.origin() + "/x", std::nullopt, "200", 0, 1},
      {"http://localhost" + plain_port + "/x", "secret", "200", 0, 1},
      {"http://LocalHost" + plain_port + "/x", "secret", "200", 0, 1},
      {tls_.origin() + "/x", "secret", "200", 0, 1},
      {off_machine, "secret", "the session token is sent only over TLS or to a loopback host, not to 10.77.0.2", 0, 0},
      {off_machine, std::nullopt, "403", 1, 0},
      {tls_.origin(tandor::testing::kBehindProxyHost) + "/x", "secret", "200", 1, 1},
  };
  // A refused request must leave both counts as they were. The tunnelled one raises both, since
  // the proxy sees one head and the server behind it the request.
  for (const Case& c : cases) {
    const std::size_t heads_before = proxy.heads().size();
    const std::size_t seen_before = seen().size();
    auto outcome = perform_http(HttpRequest{.url = c.url, .bearer_token = c.token});
    // Folds success and failure into one text, so the table can hold "200" or a full error message
    // in the same column.
    const std::string got = outcome ? std::to_string(outcome->status) : outcome.error().error.full();
    EXPECT_EQ(got, c.outcome) << c.url;
    EXPECT_EQ(proxy.heads().size(), heads_before + c.proxy_heads) << c.url;
    const auto requests = seen();
    EXPECT_EQ(requests.size(), seen_before + c.server_requests) << c.url;
    if (requests.size() > seen_before && c.token) {
      EXPECT_NE(requests.back().head.find("Authorization: Bearer secret\r\n"), std::string::npos) << c.url;
    }
  }
  // Goes through every head of all the cases, the tunnel's included. The search is for a
  // substring, so a Proxy-Authorization header would fail it too.
  for (const std::string& head : proxy.heads()) EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
}

TEST_F(BlockingHttp, CapsTheAnswerInTheWriteCallback) {
  answer_with([](const TestRequest&, const testing::AnswerWriter& write) {
    write(testing::test_answer(200, std::string(2000, 'x')));
  });
  // The limit is inclusive: 2000 bytes fail against 1999 and pass against 2000.
  auto capped = perform_http(HttpRequest{.url = tls_.origin() + "/", .max_response_bytes = 1999});
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, HttpFailure::too_large);
  auto exact = perform_http(HttpRequest{.url = tls_.origin() + "/", .max_response_bytes = 2000});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->body.size(), 2000u);
}

TEST_F(BlockingHttp, StalledReadEndsByLowSpeedLimitAndCancelEndsAnyWait) {
  // Shared, so the flag lives as long as the last handler still looking at it, even after the test
  // body has returned.
  auto release = std::make_shared<std::atomic<bool>>(false);
  // Sets the flag however the test ends, including the early return of a failed ASSERT. Without it
  // the handlers would loop on while the fixture is being torn down.
  struct Release {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Release() { *flag = true; }
  } released_at_end{release};
  answer_with([release](const TestRequest&, const testing::AnswerWriter& write) {
    // Promises 10 bytes, sends 3 and keeps the connection open, so the client can neither finish
    // nor see an early close.
    write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    while (!*release) std::this_thread::sleep_for(5ms);
  });
  auto stalled = perform_http(HttpRequest{.url = tls_.origin() + "/", .stall_timeout = 1s});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, HttpFailure::timed_out);

  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  // No stall limit is given here, and the expected kind tells a cancel from a timeout.
  auto cancelled = perform_http(HttpRequest{.url = tls_.origin() + "/", .cancel = &cancel});
  // Joined before the first ASSERT, since returning with a joinable thread would terminate the
  // program. The thread also refers to the local cancel flag.
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, HttpFailure::cancelled);
}

TEST_F(BlockingHttp, UntrustedCertificateFails) {
  // Takes away the CA that SetUp named. The server and its certificate are unchanged, so the
  // failure comes from trust alone.
  env_.set("SSL_CERT_FILE", "/nonexistent");
  auto response = perform_http(HttpRequest{.url = tls_.origin() + "/"});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpFailure::transport);
}

}  // namespace
}  // namespace tandor::tray
