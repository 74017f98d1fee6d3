// The real tandor-tray against the desktop around it: its engine children end with it however it
// ends and hold nothing of it beyond their standard streams, the browser it had opened for a
// sign-in outlives the sign-in, a sign-in child that leaves something behind holding its pipe does
// not freeze the window, and a start without a display says which display and leaves.

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/descriptors.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/tests/e2e/client_program.hpp"
#include "tray/tests/e2e/relay_services.hpp"
#include "tray/tests/e2e/test_display.hpp"
#include "tray/tests/e2e/two_clients.hpp"

namespace tandor::tray::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTable = "tandorlife";
constexpr std::uint32_t kSharedColour = 0x2A62D4;

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<pid_t> pids_in(const fs::path& file) {
  std::vector<pid_t> pids;
  std::istringstream in(read_text(file));
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

// Running, as opposed to gone or ended and not yet reaped.
bool running(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

void kill_all(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
}

void write_script(const fs::path& file, const std::string& body) {
  std::ofstream(file) << "#!/bin/sh\n" << body;
  fs::permissions(file, fs::perms::owner_all);
}

// A display number with no server: no socket and no lock of a running X server.
std::string unused_display() {
  for (int number = 90;; ++number) {
    const std::string n = std::to_string(number);
    if (!fs::exists("/tmp/.X11-unix/X" + n) && !fs::exists("/tmp/.X" + n + "-lock")) return ":" + n;
  }
}

TEST(ClientWithoutADisplay, SaysWhichDisplayAndExitsWithOne) {
  testing::TempFolder home;
  const fs::path runtime = home.path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const std::string display = unused_display();
  struct Case {
    std::optional<std::string> display;
    std::optional<std::string> platform;
    std::string line;
  } cases[] = {
      {std::nullopt, std::nullopt, "[client] cannot open display: DISPLAY is not set\n"},
      {display, "xcb", "[client] cannot open display \"" + display + "\"\n"},
      // A Wayland session's choice of Qt platform does not skip the check.
      {display, "wayland", "[client] cannot open display \"" + display + "\"\n"},
  };
  for (const Case& c : cases) {
    auto ran = testing::run_process({testing::built_program("tandor-tray")},
                                    {.env = {{"HOME", home.path().string()},
                                             {"XDG_RUNTIME_DIR", runtime.string()},
                                             {"DISPLAY", c.display},
                                             {"QT_QPA_PLATFORM", c.platform},
                                             {"WAYLAND_DISPLAY", std::nullopt}},
                                     .timeout_seconds = 30});
    EXPECT_EQ(ran.exit_code, 1) << c.line;
    EXPECT_EQ(ran.err, c.line);
  }
}

// Signs in with a `login` that fails at once but leaves two processes holding its standard
// error: one in its group, and one that made a session of its own.
constexpr const char* kStandInEngine = R"(dir=$(dirname "$0")
if [ "$1" = login ]; then
  sleep 600 &
  echo $! > "$dir/in-group"
  setsid sleep 600 &
  echo $! > "$dir/escaped"
  echo "Error: sign-in refused" >&2
fi
exit 1
)";

TEST(ClientSignIn, AChildWhoseLeftoversHoldItsPipeDoesNotFreezeTheWindow) {
  TestDisplay display;
  ASSERT_TRUE(display.ready()) << "no X display";
  // A copy of the client, so that the `tandor` beside it is the stand-in.
  testing::TempFolder bin;
  const fs::path client_copy = bin.path() / "tandor-tray";
  fs::copy_file(testing::built_program("tandor-tray"), client_copy);
  write_script(bin.path() / "tandor", kStandInEngine);
  ClientProgram client(display, {"ws://127.0.0.1:9/ws", bin.path(), client_copy});
  ASSERT_TRUE(client.started());

  ASSERT_TRUE(client.wait_for_element("signin", 20s)) << client.err();
  ASSERT_TRUE(client.click("signin"));
  const bool told = eventually(20s, [&] { return client.shows_text("Error: sign-in refused"); });
  const std::vector<pid_t> in_group = pids_in(bin.path() / "in-group");
  const std::vector<pid_t> escaped = pids_in(bin.path() / "escaped");
  EXPECT_TRUE(told) << "the window froze on the sign-in's end\n" << client.err();
  // A notice lasts 4 s: the window going on to paint it away is alive.
  EXPECT_TRUE(eventually(10s, [&] { return !client.shows_text("Error: sign-in refused"); })) << "the window stopped painting";
  ASSERT_EQ(in_group.size(), 1u);
  EXPECT_TRUE(eventually(5s, [&] { return !running(in_group.front()); })) << "the login child's group was not killed";
  kill_all(in_group);
  kill_all(escaped);
}

class ClientLifetime : public TwoClients {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start(kTable, BrowserStandIn::stays_open)); }

  void TearDown() override {
    if (HasFailure()) ADD_FAILURE() << what_was_said();
    kill_all(open_browsers());
    kill_all(open_file_managers());
  }

  // The window Ann will share: one flat colour, clear of her client's centred main window.
  void make_shared_window() {
    shared_ = x11::testing::create_window(ann_display_->connection(),
                                          {.width = 560, .height = 400, .net_wm_name = std::string("Colour Board")});
    x11::testing::paint_window(ann_display_->connection(), shared_, kSharedColour);
    ASSERT_TRUE(ann_display_->move_window(shared_, 40, 40));
  }

  // Ann shares the colour window from her picker, until her client shows the streaming screen.
  void share() {
    ASSERT_TRUE(ann_display_->set_clipboard("none"));
    ASSERT_TRUE(ann_->wait_for_element("start", 20s)) << "Ann's Home has no share button";
    ASSERT_TRUE(ann_->click("start"));
    const std::string card = "w" + std::to_string(shared_);
    ASSERT_TRUE(ann_->wait_for_element(card, 20s)) << "the picker does not offer the colour window";
    ASSERT_TRUE(ann_->click(card));
    ASSERT_TRUE(ann_->wait_for_element("stop", 20s)) << "Ann is not streaming";
  }

  // Ann shares the colour window; Ben joins with the code her client copied, until his viewer
  // window shows the colour.
  void share_and_watch() {
    ASSERT_NO_FATAL_FAILURE(share());
    std::optional<std::string> code;
    ASSERT_TRUE(eventually(20s, [&] {
      code = ann_display_->clipboard();
      return code && !code->empty() && *code != "none";
    })) << "Ann's client copied no share code";
    ASSERT_TRUE(ben_display_->set_clipboard(*code));
    ASSERT_TRUE(ben_->wait_for_element("join-code", 20s));
    ASSERT_TRUE(ben_->click("join-code"));
    ASSERT_TRUE(eventually(30s, [&] { return shows_the_colour(*ben_display_, *ben_); }))
        << "no viewer window showing the shared colour on Ben's display";
    ASSERT_FALSE(ann_->engine_processes().empty());
    ASSERT_FALSE(ben_->engine_processes().empty());
  }

  static bool shows_the_colour(const TestDisplay& display, const ClientProgram& client) {
    for (const x11::TopLevelWindow& w : display.windows()) {
      if (!w.viewable || w.pid == static_cast<std::uint32_t>(client.pid()) || w.geometry.width < 200) continue;
      const auto centre = display.pixel(w.geometry.x + w.geometry.width / 2, w.geometry.y + w.geometry.height / 2);
      if (centre && near_colour(*centre, kSharedColour)) return true;
    }
    return false;
  }

  // Sends `signal` and expects every engine child of that run gone within 5 s; for SIGTERM the
  // client quits as from its tray menu, with exit code 0.
  void end_client(ClientProgram& client, int signal, const std::string& who) {
    client.send_signal(signal);
    EXPECT_TRUE(eventually(5s, [&] { return client.engine_processes().empty(); }))
        << who << "'s engine children outlived " << ::sigabbrev_np(signal);
    kill_all(client.engine_processes());
    const std::optional<int> exit = client.wait_exit(20s);
    ASSERT_TRUE(exit) << who << "'s client did not end";
    EXPECT_EQ(*exit, signal == SIGTERM ? 0 : -1) << who;
  }

  x11::WindowId shared_ = 0;
};

TEST_F(ClientLifetime, EngineChildrenEndWithTheClientHoweverItEnds) {
  ASSERT_NO_FATAL_FAILURE(make_shared_window());

  ASSERT_NO_FATAL_FAILURE(sign_in(*ann_, services_->discord(), "73000000000000003", "Ann"));
  ASSERT_NO_FATAL_FAILURE(sign_in(*ben_, services_->discord(), "74000000000000004", "Ben"));
  // Each sign-in opened a browser that was not running; the end of the sign-in leaves it open.
  const std::vector<pid_t> browsers = open_browsers();
  ASSERT_EQ(browsers.size(), 2u);
  for (pid_t browser : browsers) EXPECT_TRUE(running(browser)) << "the sign-in took its browser down";

  // While Ann shares and Ben watches: Ben's client killed outright, Ann's asked to end.
  ASSERT_NO_FATAL_FAILURE(share_and_watch());
  ASSERT_NO_FATAL_FAILURE(end_client(*ben_, SIGKILL, "Ben"));
  ASSERT_NO_FATAL_FAILURE(end_client(*ann_, SIGTERM, "Ann"));

  // Both come back signed in; now the other way round.
  ann_->restart();
  ben_->restart();
  ASSERT_TRUE(ann_->started() && ben_->started());
  ASSERT_NO_FATAL_FAILURE(share_and_watch());
  ASSERT_NO_FATAL_FAILURE(end_client(*ben_, SIGTERM, "Ben"));
  ASSERT_NO_FATAL_FAILURE(end_client(*ann_, SIGKILL, "Ann"));
}

// The relay going away under a live share ends it on both sides, and each person is told why:
// not a stop, and not a silent return to Home.
TEST_F(ClientLifetime, ARelayThatGoesAwayEndsTheStreamAndBothSidesAreTold) {
  ASSERT_NO_FATAL_FAILURE(make_shared_window());
  ASSERT_NO_FATAL_FAILURE(sign_in(*ann_, services_->discord(), "76000000000000006", "Ann"));
  ASSERT_NO_FATAL_FAILURE(sign_in(*ben_, services_->discord(), "77000000000000007", "Ben"));
  ASSERT_NO_FATAL_FAILURE(share_and_watch());

  services_->relay().kill();
  const std::string told = "Stream ended: the connection to the relay was lost";
  EXPECT_TRUE(eventually(10s, [&] { return ann_->shows_text(told); })) << "Ann was not told";
  EXPECT_TRUE(eventually(10s, [&] { return ben_->shows_text(told); })) << "Ben was not told";
  EXPECT_TRUE(ann_display_->keep_picture("relay-lost-ann"));
  EXPECT_TRUE(ben_display_->keep_picture("relay-lost-ben"));
  EXPECT_TRUE(eventually(10s, [&] { return !ann_->element("stop") && ann_->element("start"); })) << "Ann is not back on Home";
  EXPECT_TRUE(eventually(10s, [&] { return !shows_the_colour(*ben_display_, *ben_); })) << "Ben's viewer window stayed";
  EXPECT_TRUE(eventually(10s, [&] { return ann_->engine_processes().empty() && ben_->engine_processes().empty(); }));
}

// The descriptors above 2 that `process` shares with its parent or with the client: handed down
// rather than opened by the process itself.
std::string handed_down(pid_t process, pid_t client) {
  std::vector<pid_t> sources = {client};
  if (const pid_t parent = testing::parent_of(process); parent > 0 && parent != client) sources.push_back(parent);
  std::string found;
  for (const pid_t from : sources) {
    const auto inherited = testing::inherited_from(process, from);
    if (!inherited.empty()) found += "from " + std::to_string(from) + ": " + testing::describe(inherited) + "; ";
  }
  return found;
}

// A stand-in that has reached its `exec sleep`, so that what it holds is what it was handed.
bool settled(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "sleep";
}

// A signed-in client holds sockets that libcurl opened without close-on-exec, its connections to
// the relay among them. While Ann shares, with the browser of her sign-in and the file manager of
// her diagnostics folder still open, no child of hers holds any of them or anything else of hers.
TEST_F(ClientLifetime, ChildrenHoldNothingOfTheClientsButTheirStandardStreams) {
  ASSERT_NO_FATAL_FAILURE(make_shared_window());
  ASSERT_NO_FATAL_FAILURE(sign_in(*ann_, services_->discord(), "75000000000000005", "Ann"));
  ASSERT_NO_FATAL_FAILURE(share());
  ASSERT_TRUE(ann_->click("settings"));
  ASSERT_TRUE(ann_->scroll_to("open-diagnostics")) << "Settings shows no diagnostics folder button";
  ASSERT_TRUE(ann_->click("open-diagnostics"));
  ASSERT_TRUE(eventually(10s, [&] { return open_file_managers().size() == 1 && settled(open_file_managers()[0]); }))
      << "no file manager was opened";
  const std::vector<pid_t> browsers = open_browsers();
  ASSERT_EQ(browsers.size(), 1u);
  ASSERT_TRUE(eventually(10s, [&] { return settled(browsers[0]); }));

  // Programs started for the user: their three standard streams on /dev/null and nothing else.
  for (const pid_t opened : {open_file_managers()[0], browsers[0]}) {
    const auto held = testing::open_descriptors(opened);
    std::vector<std::string> targets;
    for (const auto& d : held) targets.push_back(d.target);
    EXPECT_EQ(testing::numbers_of(held), (std::vector<int>{0, 1, 2})) << opened << ": " << testing::describe(held);
    EXPECT_EQ(targets, std::vector<std::string>(3, "/dev/null")) << opened;
  }
  // The engine's children, the host among them, open plenty of their own; none may share one
  // with the client or with its own parent.
  const std::vector<pid_t> engines = ann_->engine_processes();
  ASSERT_FALSE(engines.empty()) << "no engine child while sharing";
  for (const pid_t engine : engines) EXPECT_EQ(handed_down(engine, ann_->pid()), "") << "engine process " << engine;
}

}  // namespace
}  // namespace tandor::tray::e2e
