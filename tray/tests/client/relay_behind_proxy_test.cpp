// A desktop session that exports a proxy for everything (http_proxy and HTTP_PROXY, no no_proxy):
// the client's requests to a relay on this computer, plain http carrying the session token, go to
// the relay directly, while the release store off this machine is still reached through the
// proxy's CONNECT tunnel.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "common/digest.hpp"
#include "tests/support/connect_proxy.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/test_certificates.hpp"
#include "tray/src/friends/friends_api.hpp"
#include "tray/src/presence/presence_state.hpp"
#include "tray/src/troubleshoot/report_upload.hpp"
#include "tray/src/update/update_check.hpp"
#include "tray/tests/http/tls_test_server.hpp"

namespace tandor::tray {
namespace {

using testing::AnswerWriter;
using testing::TestRequest;

// Runs the client's network calls with a proxy exported in the environment and checks which of
// them pass through it. Two local servers stand in for the outside: a relay without certificates
// that records each request head and answers by path, and a release store reached over https under
// a host name of its own. One test sends friends, presence and report requests to the relay and
// expects the proxy to have read nothing. The other checks for an update at the store and expects
// a single tunnel.
class RelayBehindProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The proxy and both servers are members and already run at this point; the environment has to
    // be in place before a test makes its first request.
    proxy_.export_everywhere(env_);
    // Points certificate checking at the test authority, so that the store's https certificate can
    // be verified.
    env_.set("SSL_CERT_FILE", store_.ca_file().c_str());
  }

  // Returns a copy taken under the lock, because the relay's handler appends to the list while it
  // serves requests.
  std::vector<std::string> relay_heads() {
    std::lock_guard lock(mutex_);
    return relay_heads_;
  }

  // The mutex and the list stand before relay_, whose handler uses them: they are built before it
  // and destroyed after it.
  std::mutex mutex_;
  std::vector<std::string> relay_heads_;
  tandor::testing::ConnectProxy proxy_;
  // Answers as the relay does for each path the client asks for.
  testing::TlsTestServer relay_{[this](const TestRequest& request, const AnswerWriter& write) {
                                  {
                                    // The inner block releases the lock before the answer is
                                    // written. As the head is stored first, a client that has its
                                    // answer can count on finding its request in the list.
                                    std::lock_guard lock(mutex_);
                                    relay_heads_.push_back(request.head);
                                  }
                                  if (request.target.starts_with("/friends")) {
                                    write(testing::test_answer(200, R"({"friends":[{"id":"5","name":"N","revision":"r"}],"incoming":[],"outgoing":[]})"));
                                  } else if (request.target.starts_with("/presence")) {
                                    write(testing::test_answer(200, R"({"friends":[],"revision":null})"));
                                  } else if (request.target == "/diagnostics") {
                                    write(testing::test_answer(201, R"({"report_id":")" + std::string(32, 'a') + "\"}"));
                                  } else {
                                    // A path outside the three above gets a 404, so a wrongly
                                    // built address shows up as a failed call.
                                    write(testing::test_answer(404, "no"));
                                  }
                                },
                                std::nullopt};
  // Declared before store_, which is given this folder's path when it is constructed.
  tandor::testing::TempFolder certificates_;
  testing::TlsTestServer store_{[this](const TestRequest&, const AnswerWriter& write) {
                                  // The handler reads store_ from within its own initialiser; that
                                  // works because it runs on a request, after construction. The
                                  // installer address is built from the same origin the update
                                  // check was given.
                                  const std::string origin = store_.origin(tandor::testing::kBehindProxyHost);
                                  write(testing::test_answer(200, fmt::format(
                                      R"({{"schema":1,"channel":"beta","version":"1.6.0","build":"{}","installer_url":"{}/releases/tandor-setup-1.6.0","sha256":"{}","notes":"n"}})",
                                      std::string(40, 'b'), origin, sha256_hex("installer"))));
                                },
                                certificates_.path()};
  tandor::testing::ScopedEnv env_;
};

// Turns the outcome into a word or the error's text, so that a failed comparison prints the reason
// and not just a variant index.
std::string friends_text(const FriendsOutcome& outcome) {
  if (const auto* failed = std::get_if<FriendsFailed>(&outcome)) return presence::session_expired_text(failed->error);
  return std::holds_alternative<FriendLists>(outcome) ? "lists" : "done";
}

// Keeps a worker that posted nothing apart from one that posted an error.
std::string presence_text(const std::optional<presence::PresencePollOutcome>& outcome) {
  if (!outcome) return "(nothing)";
  if (const auto* failed = std::get_if<presence::PresenceError>(&*outcome)) return presence::session_expired_text(*failed);
  return "snapshot";
}

TEST_F(RelayBehindProxy, RelayRequestsOnThisComputerGoDirectlyWithTheToken) {
  auto pooled = PooledHttp::build();
  ASSERT_TRUE(pooled);
  EXPECT_EQ(friends_text(call_friends_api(FriendsJob{relay_.origin() + "/friends", "tok", std::nullopt, nullptr}, **pooled)),
            "lists");

  auto worker = presence::start_presence_worker(
      presence::PresencePollRequest{relay_.origin() + "/presence", "tok", {"5"}, std::nullopt,
                                    std::make_shared<StoppableHttpSlot>()});
  // try_take does not wait, so the thread is joined first; after that a result is either there or
  // will not come.
  worker.thread->join();
  EXPECT_EQ(presence_text(worker.results.try_take()), "snapshot");

  // The report goes to the relay the engine speaks WebSocket to, on the same computer.
  const std::string relay_ws = "ws" + relay_.origin().substr(std::string_view("http").size()) + "/ws";
  std::atomic<bool> cancel{false};
  auto report = send_diagnostics_report(ReportUpload{"report", relay_ws, "tok", std::nullopt}, cancel);
  ASSERT_TRUE(report);
  EXPECT_TRUE(std::holds_alternative<UploadSent>(*report));

  EXPECT_EQ(proxy_.heads(), std::vector<std::string>{}) << "the proxy read a request meant for this computer";
  const auto heads = relay_heads();
  // One head each for friends, presence and the report; a repeated or extra request would break
  // the count.
  ASSERT_EQ(heads.size(), 3u);
  // The line breaks on both sides make this match one whole header line, so a longer token or a
  // header name that merely ends alike does not pass.
  for (const auto& head : heads) EXPECT_NE(head.find("\r\nAuthorization: Bearer tok\r\n"), std::string::npos) << head;
}

// Loopback going direct must not take every request off the proxy: the store, off this machine,
// is still reached only through the tunnel.
TEST_F(RelayBehindProxy, TheUpdateCheckStillTunnelsThroughTheProxy) {
  const std::string origin = store_.origin(tandor::testing::kBehindProxyHost);
  std::atomic<bool> cancel{false};
  const UpdateCheckResult result = check_for_update(cancel, origin);
  // Fetched only for the failure message below; it is null when the result is not
  // UpdateCheckFailed.
  const auto* failed = std::get_if<UpdateCheckFailed>(&result);
  ASSERT_TRUE(std::holds_alternative<UpdateAvailable>(result)) << (failed ? failed->text : "up to date");
  EXPECT_EQ(proxy_.tunnels(), std::vector<std::string>{origin.substr(std::string_view("https://").size())});
  // The version information took a single connection to the store; the installer it names was not
  // fetched over another.
  EXPECT_EQ(store_.connections(), 1);
}

}  // namespace
}  // namespace tandor::tray
