// Accounts end to end: the real `tandor serve` keeping sessions and friends in a storage emulator,
// Discord (and its avatar CDN) faked on loopback, and for the sign-in itself the real `tandor
// login` with a headless browser.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/async/runtime.hpp"
#include "common/base64.hpp"
#include "common/digest.hpp"
#include "relay/src/storage/table_client.hpp"
#include "tests/support/azurite.hpp"
#include "tests/support/fake_discord.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::relay {
namespace {

constexpr const char* kTable = "tandoraccounts";
// The id that listings show for the fake's default user, who appears there as Nelly.
const std::string kNellyId = "80351110224678912";
const std::string kBobId = "90000000000000001";
// The user object handed to sign_in; its id must stay equal to kBobId, which the tests use as the
// target of requests.
const std::string kBob =
    R"({"id":"90000000000000001","username":"bob","global_name":"Bob","avatar":null,"discriminator":"0"})";
// A 2x2 PNG of one colour.
const std::string kAvatarPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02\x08\x06\x00"
    "\x00\x00\x72\xb6\x0d\x24\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\x38\x21\x67\xf3\x1f\x84\x19\x60\x0c\x00"
    "\x4b\x30\x08\x85\x48\xce\xd6\xad\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    74);

// The first `name` on PATH, or "".
std::string program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  // The bound is "<=" so that the last folder, which has no colon after it, is still tried. For
  // "/a:/b" the first end is 2 and the next start 3; then no colon is found, end is the size 5,
  // and start becomes 6, which ends the loop.
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return "";
}

// Takes the first revision in the listing, which is enough while a test has a single friendship.
// Without one the result is empty and the change is sent with an empty revision.
std::string revision_in(const std::string& listing) {
  std::smatch found;
  if (!std::regex_search(listing, found, std::regex(R"re("revision":"([0-9a-f]+)")re"))) return "";
  return found[1];
}

// Nothing is escaped here, so the arguments must be text that JSON can hold as it stands, like the
// numeric ids and hexadecimal revisions used below.
std::string change(const std::string& action, const std::string& target, const std::string& revision) {
  return R"({"action":")" + action + R"(","target_id":")" + target + R"(","revision":")" + revision + "\"}";
}

// Each test gets its own emulator, table, fake Discord and relay process. The runtime serves the
// test's own reads and writes of the table, which go around the relay. Members are destroyed in
// reverse order, so the relay goes before the fake and the emulator it talks to.
class Accounts : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testing::Azurite::start();
    ASSERT_TRUE(started) << started.error().full();
    azurite_ = std::move(*started);
    ASSERT_TRUE(azurite_->create_table(kTable));
    table_.account = std::string(testing::kAzuriteAccount);
    table_.key = std::string(testing::kAzuriteKey);
    table_.table = kTable;
    table_.endpoint = azurite_->table_endpoint();
    // Comes last because the relay's environment is taken from table_, which must be filled in by
    // then.
    start_relay();
  }

  void start_relay() {
    // Destroys the old relay object before the new one is built; the assignment alone would build
    // the new one first, and two would exist for a while. The emulator and table_ are left alone,
    // so the new relay finds the same rows.
    relay_.reset();
    // The port is handed in because the sign-in settings depend on it.
    relay_ = std::make_unique<testing::RelayProcess>([this](std::uint16_t port) {
      auto environment = testing::relay_sign_in_environment(discord_, port);
      environment["TANDOR_TABLE_ACCOUNT"] = table_.account;
      environment["TANDOR_TABLE_KEY"] = table_.key;
      environment["TANDOR_TABLE_NAME"] = table_.table;
      environment["TANDOR_TABLE_ENDPOINT"] = table_.endpoint;
      return environment;
    });
    ASSERT_NE(relay_->port(), 0) << "the relay did not start";
  }

  // A failed sign-in is reported but does not stop the test; the empty token it returns then makes
  // the later calls fail too.
  std::string sign_in(const std::string& user = testing::FakeDiscord::kDefaultUser) {
    auto token = testing::browser_sign_in(relay_->base(), discord_, user);
    EXPECT_TRUE(token) << token.error();
    return token.value_or("");
  }

  testing::HttpAnswer call(const std::string& method, const std::string& token, const std::string& body = "") {
    // The request is written by hand and asks for the connection to be closed after the answer.
    // The content headers are added only when there is a body.
    std::string request = method + " /friends HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " + token + "\r\n";
    if (!body.empty()) request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return testing::http_exchange(relay_->port(), request + "\r\n" + body);
  }

  // Rows are keyed by the token's SHA-256 digest in hexadecimal. The outer result tells whether
  // the table answered, the inner optional whether the row exists, so callers have to check both.
  storage::TableResult<std::optional<storage::StoredEntity>> session_row(const std::string& token) {
    return runtime_.block_on(storage::get_entity(table_, "session", sha256_hex(token)));
  }

  async::Runtime runtime_ = std::move(async::build_async_runtime(2).value());
  std::unique_ptr<testing::Azurite> azurite_;
  testing::FakeDiscord discord_{"accounts-client", "accounts-secret"};
  storage::TableConfig table_;
  std::unique_ptr<testing::RelayProcess> relay_;
};

TEST_F(Accounts, SessionsOutliveARestartAndExpiredRowsAreRefusedAndDeleted) {
  const std::string token = sign_in();
  auto row = session_row(token);
  ASSERT_TRUE(row && *row) << "no session row under the token's digest";
  EXPECT_NE((*row)->body.find(R"("Name":"Nelly")"), std::string::npos) << (*row)->body;
  EXPECT_EQ((*row)->body.find(token), std::string::npos) << "the token itself is never stored";

  // From here on the session can only come from the table. It is tried both ways a client presents
  // it: as a Bearer header and in a socket's authenticate message.
  start_relay();
  EXPECT_EQ(call("GET", token).status, 200) << "Bearer after a restart";
  testing::RelaySocket socket(relay_->port());
  socket.send(R"({"type":"authenticate","session":")" + token + "\"}");
  EXPECT_EQ(socket.receive(), R"({"type":"authenticated","name":"Nelly"})");

  // A made-up token whose row is written straight to the table, since a real sign-in would give a
  // fresh CreatedAt. The 1000 in the row is old enough to count as expired.
  const std::string expired(48, 'e');
  const std::string old_row = R"({"Id":"5","Name":"Old","AvatarUrl":null,"CreatedAt":"1000"})";
  ASSERT_TRUE(runtime_.block_on(storage::upsert_entity(table_, "session", sha256_hex(expired), old_row)));
  EXPECT_EQ(call("GET", expired).status, 401);
  auto gone = session_row(expired);
  // The read itself must succeed first; otherwise a failed request could pass for a missing row.
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value()) << "the expired row is deleted";
}

TEST_F(Accounts, TwoAccountsBecomeFriendsInTheTableAndPartAgain) {
  const std::string nelly = sign_in();
  const std::string bob = sign_in(kBob);
  ASSERT_EQ(call("GET", nelly).status, 200);  // listing publishes each profile
  ASSERT_EQ(call("GET", bob).status, 200);

  // A first request carries no revision, so it is not built with change(). Accepting and removing
  // do carry one, read from a listing just before.
  EXPECT_EQ(call("POST", nelly, R"({"action":"request","target_id":")" + kBobId + "\"}").status, 204);
  const std::string asked = call("GET", bob).body;
  EXPECT_NE(asked.find(R"("incoming":[{"id":")" + kNellyId + R"(","name":"Nelly")"), std::string::npos) << asked;
  auto accepted = call("POST", bob, change("accept", kNellyId, revision_in(asked)));
  EXPECT_EQ(accepted.status, 204) << accepted.body;

  start_relay();  // the friendship lives in the table, not in the relay
  // Read anew after the restart, so the removal below sends the revision as it stands after the
  // accept.
  const std::string listing = call("GET", nelly).body;
  EXPECT_TRUE(listing.starts_with(R"({"friends":[{"id":")" + kBobId + R"(","name":"Bob")")) << listing;

  EXPECT_EQ(call("POST", nelly, change("remove", kBobId, revision_in(listing))).status, 204);
  // Comparing the whole body shows that the removal by one side leaves nothing in any of the other
  // side's lists.
  EXPECT_EQ(call("GET", bob).body, R"({"friends":[],"incoming":[],"outgoing":[]})");
}

TEST_F(Accounts, ASharedAvatarIsFetchedOnceAndShownToTheOtherWatchers) {
  const std::string avatar_path = "/avatars/" + kNellyId + "/8342729096ea3675442027381ff50dfe.png";
  discord_.set_avatar(avatar_path, kAvatarPng);
  const std::string nelly = sign_in();

  testing::RelaySocket host(relay_->port());
  host.send(R"({"type":"host","visible_to":[]})");
  std::smatch hosting;
  // A missing answer becomes an empty string, which fails the match below instead of being
  // dereferenced.
  const std::string hosted = host.receive().value_or("");
  ASSERT_TRUE(std::regex_search(hosted, hosting, std::regex(R"re("code":"([A-Z0-9-]+)")re"))) << hosted;
  const std::string join = R"({"type":"join","code":")" + hosting[1].str() + R"(","watch_roster":true})";

  testing::RelaySocket sharer(relay_->port());
  sharer.send(R"({"type":"authenticate","session":")" + nelly + "\"}");
  sharer.send(join);
  testing::RelaySocket watcher(relay_->port());
  // The watcher never authenticates: a shared profile is shown to anonymous viewers as well.
  watcher.send(join);
  sharer.send(R"({"type":"shareviewerprofile","enabled":true})");

  // The expected avatar is 24 by 24 pixels of four bytes each, 2,304 bytes or 3,072 base64
  // characters. The source picture has one colour, so scaling it up cannot change any pixel value.
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < 24 * 24; ++i) pixels.insert(pixels.end(), {200, 30, 60, 255});
  const std::string shown = R"({"name":"Nelly","avatar":")" + encode_base64(pixels) + "\"}";
  int showings = 0;
  // Keeps reading until receive gives nothing more, rather than stopping at the first match, so
  // that a repeated avatar would be counted.
  while (auto message = watcher.receive(3)) {
    if (message->find(R"("type":"watchroster")") != std::string::npos && message->find(shown) != std::string::npos) {
      ++showings;
    }
  }
  EXPECT_EQ(showings, 1) << "the roster with the avatar comes once and is not repeated";
  EXPECT_EQ(discord_.requests_to(avatar_path).size(), 1u);
}

// The engine's own sign-in against the relay, with Debian's Chromium as the user's browser.
TEST_F(Accounts, TandorLoginSignsInThroughAHeadlessBrowser) {
  const std::string chromium = program_on_path("chromium");
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  testing::TempFolder appdata, bin, profile;
  const auto dom = bin.path() / "page.html";
  {
    std::ofstream script(bin.path() / "xdg-open");
    // Root needs --no-sandbox, because Chromium refuses to start as root with its sandbox on. The
    // paths stand in single quotes and so must not contain one.
    script << "#!/bin/sh\nexec '" << chromium << "' --headless --disable-gpu --disable-quic --no-first-run"
           << " --disable-background-networking --disable-component-update --disable-sync"
           << (::geteuid() == 0 ? " --no-sandbox" : "") << " --user-data-dir='" << profile.path().string()
           << "' --dump-dom \"$1\" > '" << dom.string() << "' 2>/dev/null\n";
  }
  // A newly written file is not executable, and the lookup on PATH would pass it over.
  std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
  // The script's folder comes first so that it wins over an installed xdg-open; the rest of PATH
  // stays usable.
  const std::string path = bin.path().string() + ":" + std::getenv("PATH");
  const std::string server = "ws://127.0.0.1:" + std::to_string(relay_->port()) + "/ws";
  auto login = testing::run_process({testing::built_program("tandor"), "login", "--server", server},
                                    {.env = {{"APPDATA", appdata.path().string()}, {"PATH", path}},
                                     .timeout_seconds = 60});
  EXPECT_EQ(login.exit_code, 0) << login.err;
  EXPECT_EQ(login.out, "Opening your browser to sign in with Discord...\nSigned in as Nelly\n");
  std::ifstream page(dom);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string rendered((std::istreambuf_iterator<char>(page)), {});
  EXPECT_NE(rendered.find("<title>Tandor \xC2\xB7 Discord sign-in</title>"), std::string::npos) << rendered;
  EXPECT_TRUE(std::filesystem::exists(appdata.path() / "tandor" / "session.json"));
}

}  // namespace
}  // namespace tandor::relay
