/*
 * Runs the update check, the installer download and the controller above them against a TLS server
 * on loopback. Each test hands the fixture an answer function, calls the client code, then looks
 * at the returned variant, the files in the updates folder and the number of requests that
 * arrived. The server calls the answer while the test is blocked in the client, so the two share
 * the answer under a mutex and the counter as an atomic. Environment variables steer the
 * certificates, the download folder and the proxy, and have to be set before the client call they
 * concern.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fmt/format.h>
#include <fstream>
#include <thread>

#include "common/digest.hpp"
#include "tests/support/connect_proxy.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/test_certificates.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/update/update_state.hpp"
#include "tray/tests/http/tls_test_server.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;
using testing::AnswerWriter;
using testing::TestRequest;

// A release store on loopback TLS whose answers the test sets per path.
class ReleaseStore : public ::testing::Test {
 protected:
  // SSL_CERT_FILE makes the client accept the test server's own CA, and LOCALAPPDATA sends
  // downloads to a temporary folder instead of the user's.
  void SetUp() override {
    env_.set("SSL_CERT_FILE", server_.ca_file().c_str());
    env_.set("LOCALAPPDATA", local_.path().c_str());
  }

  // May be called between requests to change the answer; a request already being answered keeps
  // the copy it took.
  void serve(std::function<void(const TestRequest&, const AnswerWriter&)> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  // The store's origin by `host_`.
  std::string origin() const { return server_.origin(host_); }
  // The digest is that of `body`, so a test that goes on to download has to serve the same bytes.
  // The version appears twice because the installer URL must name it.
  std::string manifest_for(std::string_view version, std::string_view body) const {
    return fmt::format(R"({{"schema":1,"channel":"beta","version":"{}","build":"{}","installer_url":"{}/releases/tandor-setup-{}","sha256":"{}","notes":"n"}})",
                       version, std::string(40, 'b'), origin(), version, sha256_hex(body));
  }
  // Skips the check and builds the offer directly. The digest covers `body`, whatever the server
  // really sends, which is how a mismatch is staged.
  UpdateOffer offer_for(std::string_view body) const {
    return UpdateOffer{*parse_semantic_version("1.6.0"), origin() + "/releases/tandor-setup-1.6.0",
                       sha256_hex(body), "n"};
  }
  std::filesystem::path updates() const { return local_.path() / "tandor" / "updates"; }
  std::vector<std::string> files_in_updates() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a missing folder yields an empty list instead of an exception, so a
    // download that never created the folder also counts as leaving no file.
    for (const auto& entry : std::filesystem::directory_iterator(updates(), ec)) names.push_back(entry.path().filename());
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  int requests() const { return requests_; }

  // Used by origin() at the time of each call, so a test that changes it must do so before it
  // builds offers or manifests.
  std::string host_ = "127.0.0.1";

  // Members are built in this order and destroyed in reverse: the server comes after the counter,
  // mutex, answer and certificate folder it uses, so it is gone before they are.
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::function<void(const TestRequest&, const AnswerWriter&)> answer_;
  tandor::testing::TempFolder certificates_;
  tandor::testing::TempFolder local_;
  testing::TlsTestServer server_{[this](const TestRequest& request, const AnswerWriter& write) {
                                   ++requests_;
                                   std::function<void(const TestRequest&, const AnswerWriter&)> answer;
                                   {
                                     // Only the copy is made under the lock. An answer may block
                                     // for long, as in the cancel test, and would otherwise hold
                                     // up serve().
                                     std::lock_guard lock(mutex_);
                                     answer = answer_;
                                   }
                                   if (answer) answer(request, write);
                                 },
                                 certificates_.path()};
  tandor::testing::ScopedEnv env_;
};

// Flattens the three outcomes into one string, so a table can expect success and failure in the
// same column.
std::string check_text(const UpdateCheckResult& result) {
  if (auto* failed = std::get_if<UpdateCheckFailed>(&result)) return failed->text;
  if (auto* available = std::get_if<UpdateAvailable>(&result)) return "available " + available->offer.version.text();
  return "up to date";
}

TEST_F(ReleaseStore, CheckReadsTheManifestWithinItsLimit) {
  // Written by the answer and read after the loop, so it holds the request head of the last case.
  std::string last_head;
  struct Case {
    const char* what;
    std::function<std::string(const ReleaseStore&)> answer;
    std::string expected;
  };
  const std::string padded_manifest = [&] {
    std::string m = manifest_for("1.6.0", "x");
    // Trailing spaces are valid JSON whitespace, so the manifest still parses at exactly 65536
    // bytes; cases that append one more space are over the limit by a single byte.
    return m + std::string(65536 - m.size(), ' ');
  }();
  // The limit is met in two ways: an announced length gets its own message, while a body without
  // Content-Length is refused only as it streams past the limit. Anything but status 200 is a
  // rejection, 302 and 304 included.
  const Case cases[] = {
      {"offer", [&](const ReleaseStore&) { return testing::test_answer(200, manifest_for("1.6.0", "x")); },
       "available 1.6.0"},
      {"exactly the limit", [&](const ReleaseStore&) { return testing::test_answer(200, padded_manifest); },
       "available 1.6.0"},
      {"one byte over, unannounced",
       [&](const ReleaseStore&) { return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + padded_manifest + " "; },
       "download exceeds its size limit"},
      {"one byte over, announced", [&](const ReleaseStore&) { return testing::test_answer(200, padded_manifest + " "); },
       "update manifest is too large"},
      {"rejected", [](const ReleaseStore&) { return testing::test_answer(503, "busy"); },
       "update service rejected the check: HTTP status 503"},
      {"redirect is not followed",
       [](const ReleaseStore&) { return testing::test_answer(302, "moved", "Location: /elsewhere\r\n"); },
       "update service rejected the check: HTTP status 302"},
      {"not modified", [](const ReleaseStore&) { return testing::test_answer(304, ""); },
       "update service rejected the check: HTTP status 304"},
      {"not UTF-8", [](const ReleaseStore&) { return testing::test_answer(200, "\xff"); },
       "update manifest is not UTF-8: invalid UTF-8"},
  };
  for (const auto& c : cases) {
    serve([&](const TestRequest& request, const AnswerWriter& write) {
      last_head = request.head;
      write(c.answer(*this));
    });
    std::atomic<bool> cancel{false};
    EXPECT_EQ(check_text(check_for_update(cancel, server_.origin())), c.expected) << c.what;
  }
  EXPECT_NE(last_head.find("GET /releases/tandor-beta.json HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(last_head.find("cache-control: no-cache\r\n"), std::string::npos);
  // A flag set before the call ends the check with its own failure text.
  std::atomic<bool> cancelled{true};
  EXPECT_EQ(check_text(check_for_update(cancelled, server_.origin())), "update cancelled");
}

TEST_F(ReleaseStore, DownloadVerifiesAndKeepsOnlyTheFinalFile) {
  const std::string installer = "#!/bin/sh\necho installing\n";
  serve([&](const TestRequest&, const AnswerWriter& write) { write(testing::test_answer(200, installer)); });
  std::atomic<bool> cancel{false};
  auto finished = download_update(cancel, offer_for(installer));
  // An empty result is kept for cancellation; success and failure both come back as an outcome,
  // holding a path or a text.
  ASSERT_TRUE(finished);
  auto* path = std::get_if<std::filesystem::path>(&finished->outcome);
  // The streamed std::get runs only when the assertion fails, which is just when the outcome holds
  // the text.
  ASSERT_TRUE(path) << std::get<std::string>(finished->outcome);
  EXPECT_EQ(*path, updates() / "tandor-setup-1.6.0");
  // Comparing the whole list also shows that no temporary file stayed beside the installer.
  EXPECT_EQ(files_in_updates(), std::vector<std::string>{"tandor-setup-1.6.0"});
  std::ifstream in(*path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), installer);

  // Verified again from the file on a second run: no request.
  const int before = requests();
  finished = download_update(cancel, offer_for(installer));
  ASSERT_TRUE(finished && std::holds_alternative<std::filesystem::path>(finished->outcome));
  EXPECT_EQ(requests(), before);
  // The comparison with true also fails if the digest could not be computed at all.
  EXPECT_EQ(verify_installer_digest(*path, sha256_hex(installer)), true) << "lower-case digest accepted";

  // One byte changed: replaced by a fresh download.
  std::ofstream(*path) << installer << "!";
  finished = download_update(cancel, offer_for(installer));
  ASSERT_TRUE(finished && std::holds_alternative<std::filesystem::path>(finished->outcome));
  // Exactly one more request: the changed file was noticed and fetched once.
  EXPECT_EQ(requests(), before + 1);
  EXPECT_EQ(verify_installer_digest(*path, sha256_hex(installer)), true);
}

// The path goes to the updater, which runs after this process has gone.
TEST_F(ReleaseStore, ARelativeLocalFolderStillGivesAnAbsoluteInstallerPath) {
  const std::string installer = "installer bytes";
  serve([&](const TestRequest&, const AnswerWriter& write) { write(testing::test_answer(200, installer)); });
  // Replaces the absolute path from SetUp with one relative to the current folder.
  env_.set("LOCALAPPDATA", std::filesystem::relative(local_.path()).c_str());
  std::atomic<bool> cancel{false};
  auto finished = download_update(cancel, offer_for(installer));
  ASSERT_TRUE(finished);
  auto* path = std::get_if<std::filesystem::path>(&finished->outcome);
  ASSERT_TRUE(path) << std::get<std::string>(finished->outcome);
  EXPECT_TRUE(path->is_absolute()) << *path;
  // Compares file identity, not spelling, because the absolute path made from a relative one may
  // be written differently from updates().
  EXPECT_TRUE(std::filesystem::equivalent(*path, updates() / "tandor-setup-1.6.0")) << *path;
}

// A desktop session sets no Windows variables, and a relative XDG_STATE_HOME names no folder of
// the user's: either way the download goes under the home's state folder, not under whatever
// folder the client was started in.
TEST_F(ReleaseStore, WithoutWindowsVariablesTheDownloadGoesUnderTheHomeStateFolder) {
  const std::string installer = "installer bytes";
  serve([&](const TestRequest&, const AnswerWriter& write) { write(testing::test_answer(200, installer)); });
  // The cast gives both list elements the type const char*; a bare nullptr next to a string
  // literal would leave the list's type undeducible.
  for (const char* state_home : {static_cast<const char*>(nullptr), "state"}) {
    SCOPED_TRACE(state_home ? state_home : "unset");
    // SetUp has set this variable, and it has to go before the fallback can be seen.
    env_.set("LOCALAPPDATA", nullptr);
    env_.set("XDG_STATE_HOME", state_home);
    env_.set("HOME", local_.path().c_str());
    std::atomic<bool> cancel{false};
    auto finished = download_update(cancel, offer_for(installer));
    ASSERT_TRUE(finished);
    auto* path = std::get_if<std::filesystem::path>(&finished->outcome);
    ASSERT_TRUE(path) << std::get<std::string>(finished->outcome);
    // Both rounds expect the same path, so the relative "state" is treated like an unset variable.
    // The second round finds the first one's verified file already there.
    EXPECT_EQ(*path, local_.path() / ".local" / "state" / "tandor" / "updates" / "tandor-setup-1.6.0");
  }
}

TEST_F(ReleaseStore, FailedDownloadsLeaveNoFile) {
  std::atomic<bool> cancel{false};
  struct Case {
    const char* what;
    std::string answer;
    std::string failure;
  };
  // 250 MiB is 262144000 bytes, so the announced 262144001 is one too many; that answer carries no
  // body, and the refusal rests on the header.
  const Case cases[] = {
      {"checksum", testing::test_answer(200, "tampered"), "update checksum mismatch"},
      {"announced too large", "HTTP/1.1 200 OK\r\nContent-Length: 262144001\r\nConnection: close\r\n\r\n",
       "update is larger than 250 MiB"},
      {"refused", testing::test_answer(404, "no"), "update download failed: HTTP status 404"},
      {"redirected", testing::test_answer(302, "genuine", "Location: /elsewhere\r\n"),
       "update download failed: HTTP status 302"},
  };
  for (const auto& c : cases) {
    serve([&](const TestRequest&, const AnswerWriter& write) { write(c.answer); });
    // The offer is for "genuine" in each case. "tampered" therefore fails the digest, while the
    // 302 answer carries the very bytes that would pass, so only its status can refuse it.
    auto finished = download_update(cancel, offer_for("genuine"));
    ASSERT_TRUE(finished) << c.what;
    ASSERT_TRUE(std::holds_alternative<std::string>(finished->outcome)) << c.what;
    EXPECT_EQ(std::get<std::string>(finished->outcome), c.failure) << c.what;
    // The cases share one folder, so a file left by an earlier one would show up here too.
    EXPECT_EQ(files_in_updates(), std::vector<std::string>{}) << c.what;
  }
}

// Behind an HTTPS proxy each request first gets the proxy's own answer to CONNECT, a head with
// no status of the store's; only the store's answer counts, success or failure.
TEST_F(ReleaseStore, CheckAndDownloadGoThroughAnHttpsProxy) {
  // Set before the first origin() call, so that the check, the manifest's URL and the offer all
  // name the same host.
  host_ = std::string(tandor::testing::kBehindProxyHost);
  tandor::testing::ConnectProxy proxy;
  // Clears the other proxy variables, so that https_proxy alone decides: a no_proxy entry
  // inherited from the environment could exempt the host, and another variable could name a
  // different proxy.
  for (const char* name : {"HTTPS_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) env_.set(name, nullptr);
  env_.set("https_proxy", proxy.url().c_str());
  const std::string installer = "installer bytes";
  struct Case {
    int status;
    std::string check;
    std::string download;
  } cases[] = {
      {302, "update service rejected the check: HTTP status 302", "update download failed: HTTP status 302"},
      {404, "update service rejected the check: HTTP status 404", "update download failed: HTTP status 404"},
      // Last: a verified file already there is used without a request.
      {200, "available 1.6.0", "saved"},
  };
  for (const auto& c : cases) {
    serve([&](const TestRequest& request, const AnswerWriter& write) {
      if (c.status != 200) {
        write(testing::test_answer(c.status, "from the store", c.status == 302 ? "Location: /elsewhere\r\n" : ""));
      } else if (request.target == "/releases/tandor-beta.json") {
        write(testing::test_answer(200, manifest_for("1.6.0", installer)));
      } else {
        write(testing::test_answer(200, installer));
      }
    });
    // The proxy's list grows over the whole test, so each round counts from here: one tunnel for
    // the check and one for the download make two.
    const std::size_t tunnels_before = proxy.tunnels().size();
    std::atomic<bool> cancel{false};
    EXPECT_EQ(check_text(check_for_update(cancel, origin())), c.check) << c.status;
    auto finished = download_update(cancel, offer_for(installer));
    ASSERT_TRUE(finished) << c.status;
    const auto* failure = std::get_if<std::string>(&finished->outcome);
    // The saved path is replaced by a fixed word, so success fits the same column as the failure
    // texts.
    EXPECT_EQ(failure ? *failure : "saved", c.download) << c.status;
    EXPECT_EQ(proxy.tunnels().size(), tunnels_before + 2) << "not every request went through the proxy";
  }
  EXPECT_EQ(files_in_updates(), std::vector<std::string>{"tandor-setup-1.6.0"});
}

TEST_F(ReleaseStore, CancelWhileStreamingLeavesNoTemporaryFileAndSendsNothing) {
  std::atomic<bool> cancel{false};
  // Shared and captured by value, so the flag stays alive for as long as the answer that polls it,
  // even after the test body has ended.
  auto release = std::make_shared<std::atomic<bool>>(false);
  serve([&, release](const TestRequest&, const AnswerWriter& write) {
    // Sends 50000 of the 100000 announced bytes and then stalls, so the download can end neither
    // by completion nor by a closed connection while the flag is unset.
    write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + std::string(50000, 'x'));
    while (!*release) std::this_thread::sleep_for(2ms);
  });
  // A second thread is needed because download_update() blocks this one until it sees the flag.
  std::thread canceller([&] {
    // Once the first bytes are on disk.
    while (files_in_updates().empty()) std::this_thread::sleep_for(1ms);
    cancel = true;
  });
  auto finished = download_update(cancel, offer_for("whatever"));
  // Joined before the answer is let go, so cancellation has to work while the server is still
  // holding the connection open.
  canceller.join();
  *release = true;
  // Empty, not a failure text: a cancelled download reports nothing.
  EXPECT_FALSE(finished);
  EXPECT_EQ(files_in_updates(), std::vector<std::string>{});
}

TEST_F(ReleaseStore, DownloadNeedsItsFolder) {
  std::atomic<bool> cancel{false};
  // A non-empty folder occupies the installer's final name, so it cannot be replaced by a file or
  // removed by a plain delete. The download has to fail before it asks the server for anything.
  std::filesystem::create_directories(updates() / "tandor-setup-1.6.0" / "inside");
  auto blocked = download_update(cancel, offer_for("x"));
  ASSERT_TRUE(blocked && std::holds_alternative<std::string>(blocked->outcome));
  EXPECT_EQ(requests(), 0);

  // With all three gone there is no base folder left to choose, and the failure text names only
  // the first.
  for (const char* name : {"LOCALAPPDATA", "XDG_STATE_HOME", "HOME"}) env_.set(name, nullptr);
  auto finished = download_update(cancel, offer_for("x"));
  ASSERT_TRUE(finished);
  EXPECT_EQ(std::get<std::string>(finished->outcome), "LOCALAPPDATA is not set");
}

// Drives the pump until the worker has reported.
UpdatePumpOutcome pump_until_reported(UpdateController& controller, const Clock& clock) {
  for (;;) {
    // Without a worker nothing will ever be reported, so the empty outcome is returned instead of
    // looping for ever.
    if (!controller.worker) return {};
    auto outcome = collect_update_worker(controller, clock);
    if (outcome.changed || outcome.installer) return outcome;
    // Real time passes here for the worker; the clock passed in is not moved by waiting.
    std::this_thread::sleep_for(2ms);
  }
}

// Follows one controller from checking through offered and downloading to failed and back to
// checking. spawn_update_worker() is the single action throughout, and the current state decides
// whether it checks, downloads or does nothing.
TEST_F(ReleaseStore, ControllerChecksOffersDownloadsAndReschedules) {
  const std::string installer = "installer bytes";
  serve([&](const TestRequest& request, const AnswerWriter& write) {
    if (request.target == "/releases/tandor-beta.json") {
      write(testing::test_answer(200, manifest_for("1.6.0", installer)));
    } else {
      write(testing::test_answer(200, installer));
    }
  });
  ManualClock clock;
  // The manual clock stands still until advance(), so later times can be compared with this one
  // exactly.
  const auto started = clock.monotonic_now();
  UpdateController controller = start_update_controller(server_.origin(), clock);
  EXPECT_TRUE(std::holds_alternative<UpdateChecking>(controller.state));
  // The next check is scheduled from the start of the first one, before its result is known.
  EXPECT_EQ(controller.next_check, started + kUpdateCheckInterval);
  spawn_update_worker(controller);  // does nothing while checking
  EXPECT_TRUE(std::holds_alternative<UpdateChecking>(controller.state));

  pump_until_reported(controller, clock);
  ASSERT_TRUE(std::holds_alternative<UpdateOffered>(controller.state));
  EXPECT_EQ(controller.last_success_at, started);
  EXPECT_FALSE(automatic_update_check_due(controller, clock));
  // Advancing by exactly one interval is enough: the check is due at the scheduled moment, not
  // only after it.
  clock.advance(kUpdateCheckInterval);
  EXPECT_TRUE(automatic_update_check_due(controller, clock));

  spawn_update_worker(controller);
  ASSERT_TRUE(std::holds_alternative<UpdateDownloading>(controller.state));
  auto outcome = pump_until_reported(controller, clock);
  // The pump's outcome is where the installer path comes out, for the caller to hand to the
  // updater.
  ASSERT_TRUE(outcome.installer);
  EXPECT_EQ(*outcome.installer, updates() / "tandor-setup-1.6.0");
  update_hand_off_failed(controller);
  EXPECT_EQ(std::get<UpdateFailedState>(controller.state).text, "Could not start the updater");

  // From Failed the title-bar action checks again without moving the schedule.
  const auto scheduled = controller.next_check;
  spawn_update_worker(controller);
  EXPECT_TRUE(std::holds_alternative<UpdateChecking>(controller.state));
  EXPECT_EQ(controller.next_check, scheduled);
  // Ends the check just begun before the locals that the served answer refers to are destroyed.
  join_update_worker(controller.worker);
}

// The store decides what runs on this computer, so nothing but https reaches it: not even a
// request is sent.
TEST_F(ReleaseStore, CheckRefusesAStoreThatIsNotAnHttpsOrigin) {
  // Serves a valid manifest, so a request that did get through would show up as an available
  // update and not as some other failure.
  serve([&](const TestRequest&, const AnswerWriter& write) { write(testing::test_answer(200, manifest_for("1.6.0", "x"))); });
  const std::string address = server_.origin().substr(std::string_view("https://").size());
  // Two other schemes, a path, a bare trailing slash, user information and a missing scheme: an
  // origin is https, a host and an optional port, nothing more.
  for (const std::string& origin : {"http://" + address, "ws://" + address, "https://" + address + "/store",
                                    "https://" + address + "/", "https://user@" + address, address}) {
    std::atomic<bool> cancel{false};
    EXPECT_EQ(check_text(check_for_update(cancel, origin)), "the release store is not an https origin (https://host[:port])")
        << origin;
  }
  EXPECT_EQ(requests(), 0);

  ManualClock clock;
  UpdateController controller = start_update_controller("http://" + address, clock);
  pump_until_reported(controller, clock);
  // The controller shows a fixed text for any of these refusals; the detailed reason is visible
  // only in the direct call above.
  EXPECT_EQ(std::get<UpdateFailedState>(controller.state).text, "Could not check for updates");
  EXPECT_EQ(requests(), 0);
}

TEST_F(ReleaseStore, FailedCheckShowsTheFixedTextInEitherLanguage) {
  serve([](const TestRequest&, const AnswerWriter& write) { write(testing::test_answer(500, "")); });
  ManualClock clock;
  UpdateController controller = start_update_controller(server_.origin(), clock);
  pump_until_reported(controller, clock);
  // A reference into the controller's state, valid only while that state is not replaced, so
  // nothing below pumps or spawns.
  const auto& text = std::get<UpdateFailedState>(controller.state).text;
  EXPECT_EQ(text, "Could not check for updates");
  EXPECT_EQ(localize_update_message(ui_strings_for(Language::BrazilianPortuguese), text),
            "Não foi possível procurar atualizações");
  EXPECT_EQ(localize_update_message(ui_strings_for(Language::BrazilianPortuguese), "Update download failed"),
            "Falha ao baixar a atualização");
  // The lookup works from either language, so a message stored before a language switch can still
  // be shown in the new one.
  EXPECT_EQ(localize_update_message(ui_strings_for(Language::English), "Falha ao baixar a atualização"),
            "Update download failed");
  // A text that is not in the tables passes through unchanged.
  EXPECT_EQ(localize_update_message(ui_strings_for(Language::English), "anything else"), "anything else");
}

// An empty store address turns updates off: no worker is started and there is nothing to join.
TEST(UpdateController, BuildWithoutReleaseStoreIsOff) {
  ManualClock clock;
  UpdateController controller = start_update_controller("", clock);
  EXPECT_TRUE(std::holds_alternative<UpdateOff>(controller.state));
  EXPECT_FALSE(controller.worker);
}

}  // namespace
}  // namespace tandor::tray
