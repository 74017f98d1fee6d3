// The tandor-tray program on a private X server without a window manager or notification area:
// one client per user, its main window's place, and a close that ends the run.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/desktop/tests/fake_tray_manager.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "platform/x11/windows.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace tandor::tray {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tandor::testing::TempFolder;

// Each test gets a fresh home folder, environment and X connection, while one X server serves the
// whole suite. Clients run as real child processes, and the test watches them from outside through
// the X server and their exit codes. A client whose pid is in first_pid is killed and reaped by
// TearDown; a test that has already reaped it must set first_pid back to -1.
class TrayProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new x11::testing::Xvfb(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!server_->running()) GTEST_SKIP() << "Xvfb did not start";
    // The runtime folder lies under the test's own temporary home, so a client of this test does
    // not meet the files of a client the person is running.
    runtime = home.path() / "runtime";
    fs::create_directories(runtime);
    // XDG_RUNTIME_DIR is by its specification a folder that only its owner may enter.
    fs::permissions(runtime, fs::perms::owner_all);
    // Laid over the test's own environment when a client is started. A test may change entries
    // before its start, and the next test begins again from these.
    env = {{"DISPLAY", server_->display()},
           {"QT_QPA_PLATFORM", "xcb"},
           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
           {"XDG_RUNTIME_DIR", runtime.string()},
           {"APPDATA", (home.path() / "roaming").string()},
           {"LOCALAPPDATA", (home.path() / "local").string()},
           {"TANDOR_SERVER", "ws://127.0.0.1:9/ws"}};
    auto opened = x11::Connection::open(server_->display());
    ASSERT_TRUE(opened) << opened.error().full();
    connection.emplace(std::move(*opened));
  }

  void TearDown() override {
    // The check matters: kill with pid -1 would signal every process this user may signal. The
    // waitpid after it leaves no zombie behind.
    if (first_pid > 0) {
      ::kill(first_pid, SIGKILL);
      ::waitpid(first_pid, nullptr, 0);
    }
  }

  // args and envp hold pointers into argv and environment, so those vectors must live until
  // posix_spawn returns. If the spawn fails, the expectation is recorded and the caller gets a pid
  // that is not to be relied on.
  pid_t start_client() {
    std::vector<std::string> argv{tandor::testing::built_program("tandor-tray")};
    std::vector<std::string> environment = tandor::testing::merged_environment(env);
    auto args = tandor::testing::c_strings(argv);
    auto envp = tandor::testing::c_strings(environment);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()), 0);
    return pid;
  }

  // The client's main window once it is shown.
  std::optional<x11::TopLevelWindow> wait_for_main_window() {
    // Up to 200 tries 50 ms apart, so about 10 s. A failed listing counts as not shown yet and is
    // tried again.
    for (int i = 0; i < 200; ++i) {
      auto windows = x11::list_top_level_windows(*connection);
      if (windows)
        for (const auto& w : *windows)
          if (w.title == "tandor" && w.viewable) return w;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  // Polls with WNOHANG so that the limit holds. Nothing means the process has not ended within the
  // limit; -1 means that it ended by a signal and has no exit code. A value also means that the
  // process has been reaped, so the caller must clear first_pid, or TearDown would signal a number
  // the system may have given to another process.
  std::optional<int> wait_for_exit(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // Position of `window` in the stacking order, topmost first.
  int stacking_index(x11::WindowId window) {
    // A smaller index is nearer the top. A failed listing and an unlisted window both give -1,
    // which compares as above everything, so callers should know that the window exists.
    auto windows = x11::list_top_level_windows(*connection);
    if (!windows) return -1;
    for (std::size_t i = 0; i < windows->size(); ++i)
      if ((*windows)[i].id == window) return static_cast<int>(i);
    return -1;
  }

  // What a window manager sends for a close request (Alt+F4, the close command).
  void request_close(x11::WindowId window) {
    Display* d = connection->display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    // Format 32 makes Xlib read the message from data.l, where the protocol's atom comes first and
    // the time second.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server hands the event to the client that created the window,
    // which is where a window manager's request would arrive too. The flush is needed because Xlib
    // otherwise keeps the request in its buffer.
    XSendEvent(d, window, False, NoEventMask, &event);
    XFlush(d);
  }

  // Built before the suite's first test and deleted after its last, since starting an X server for
  // each test would be slow.
  static x11::testing::Xvfb* server_;
  TempFolder home;
  fs::path runtime;
  tandor::testing::EnvironmentChanges env;
  std::optional<x11::Connection> connection;
  // -1 while there is no child to clean up.
  pid_t first_pid = -1;
};

x11::testing::Xvfb* TrayProgramTest::server_ = nullptr;

// A second start asks the first to show itself only where the first has a tray icon to be
// brought back from; without one it leaves quietly and the first shows nothing.
TEST_F(TrayProgramTest, OpensItsWindowCentredAndASecondStartShowsItOnlyWithATray) {
  for (const bool with_tray : {false, true}) {
    // Lives for one round and is set up before the client starts, so that the client finds a
    // notification area from the beginning. It goes away at the end of the round.
    std::optional<platform::testing::FakeTrayManager> tray;
    if (with_tray) {
      tray.emplace(server_->display());
      ASSERT_TRUE(tray->running());
    }
    first_pid = start_client();
    if (with_tray) {
      // Waits until the icon has docked, so the second start below meets a client that has its
      // tray.
      EXPECT_NE(tray->wait_for_dock_request(std::chrono::seconds(10)), 0u) << "the client's icon did not dock";
    }
    auto main = wait_for_main_window();
    ASSERT_TRUE(main) << "no main window";
    // Centred on the 1920 x 1080 display.
    EXPECT_EQ(main->geometry.width, 480);
    EXPECT_EQ(main->geometry.height, 660);
    // (1920 - 480) / 2 = 720 across and (1080 - 660) / 2 = 210 down.
    EXPECT_EQ(main->geometry.x, 720);
    EXPECT_EQ(main->geometry.y, 210);

    // Another window over it, so that being brought forward shows in the stacking order.
    x11::testing::TestWindow cover;
    // Its corner lies 20 pixels left of and 10 above the main window's, so the two overlap.
    cover.x = 700;
    cover.y = 200;
    cover.net_wm_name = "cover";
    const x11::WindowId over = x11::testing::create_window(*connection, cover);
    // The cover has to be on top at first, or the raise looked for below would prove nothing.
    ASSERT_LT(stacking_index(over), stacking_index(main->id));

    // Runs to its end within 20 s, under the same environment and so with the same runtime folder
    // as the first client.
    auto second = tandor::testing::run_process({tandor::testing::built_program("tandor-tray")}, {.env = env, .timeout_seconds = 20});
    EXPECT_EQ(second.exit_code, 0);
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(first_pid, 0), 0) << "the first client must keep running";

    bool raised = false;
    // Up to 40 looks 50 ms apart, about 2 s. With a tray the loop ends at the first look that
    // finds the window raised; without one it runs the full time, which gives an unwanted raise
    // the chance to show.
    for (int i = 0; i < 40 && !raised; ++i) {
      raised = stacking_index(main->id) < stacking_index(over);
      if (!raised) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(raised, with_tray) << (with_tray ? "the second start did not bring the first one's window forward"
                                               : "a client without a tray was brought forward");
    // Still one main window.
    auto windows = x11::list_top_level_windows(*connection);
    ASSERT_TRUE(windows);
    EXPECT_EQ(std::count_if(windows->begin(), windows->end(), [](const auto& w) { return w.title == "tandor"; }), 1);
    // The X connection outlasts the round, so the cover must be removed by hand or it would still
    // be there in the next one.
    XDestroyWindow(connection->display(), over);
    XFlush(connection->display());
    ::kill(first_pid, SIGKILL);
    ::waitpid(first_pid, nullptr, 0);
    // Already reaped, so TearDown must not touch this number if the next round stops early.
    first_pid = -1;
  }
}

// Started by another name (a link, a copy the updater made), the window still names the desktop
// entry's class.
TEST_F(TrayProgramTest, TheWindowsClassIsTheDesktopEntrysWhateverTheProgramIsCalled) {
  const fs::path link = home.path() / "renamed-client";
  // argv[0] is then the link's path, so a class taken from the program's name would come out as
  // renamed-client.
  fs::create_symlink(tandor::testing::built_program("tandor-tray"), link);
  std::vector<std::string> argv{link.string()};
  std::vector<std::string> environment = tandor::testing::merged_environment(env);
  auto args = tandor::testing::c_strings(argv);
  auto envp = tandor::testing::c_strings(environment);
  // Spawned here because start_client always uses the built program's own path. The pid goes
  // straight into first_pid, so TearDown cleans up even if a later check fails.
  ASSERT_EQ(::posix_spawn(&first_pid, args[0], nullptr, nullptr, args.data(), envp.data()), 0);
  auto main = wait_for_main_window();
  ASSERT_TRUE(main);
  XClassHint hint{};
  ASSERT_NE(XGetClassHint(connection->display(), main->id, &hint), 0) << "no WM_CLASS";
  const std::string class_name = hint.res_class ? hint.res_class : "";
  // XGetClassHint allocates both strings, and the caller frees them. class_name was copied before
  // this.
  XFree(hint.res_name);
  XFree(hint.res_class);
  std::ifstream entry(TANDOR_DESKTOP_ENTRY);
  std::string wm_class;
  for (std::string line; std::getline(entry, line);)
    if (line.starts_with("StartupWMClass=")) wm_class = line.substr(line.find('=') + 1);
  // Without this check a missing entry could match a window that has an empty class.
  ASSERT_FALSE(wm_class.empty()) << "the desktop entry names no window class";
  EXPECT_EQ(class_name, wm_class);
}

TEST_F(TrayProgramTest, CloseRequestWithoutTrayEndsTheRunWithCodeZero) {
  first_pid = start_client();
  auto main = wait_for_main_window();
  ASSERT_TRUE(main);
  request_close(main->id);
  // There is no notification area in this test, so closing the window leaves nothing to bring the
  // client back from, and the process is expected to end.
  auto code = wait_for_exit(first_pid, 10s);
  ASSERT_TRUE(code) << "the client did not end";
  first_pid = -1;
  EXPECT_EQ(*code, 0);
  // The instance lock went with the process: a new start is a first start again.
  pid_t again = start_client();
  EXPECT_TRUE(wait_for_main_window());
  // Handed over to TearDown, which ends this second client.
  first_pid = again;
}

// A relay whose name never resolves: the presence and friends requests hang in their lookups, and
// a quit must still end the client at once, not after a worker's deadline.
TEST_F(TrayProgramTest, QuitDuringAStalledNameLookupEndsTheRunWithCodeZero) {
  // The signed-in session is laid down before the start, so the client has a token to make its
  // relay requests with.
  const fs::path folder = home.path() / "roaming" / "tandor";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(folder / "session.json") << R"({"token":"t0k3n","id":"71000000000000001","name":"Ann"})";
  fs::permissions(folder / "session.json", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  const fs::path mark = home.path() / "lookup-stalled";
  // These entries are added for this test alone. The preloaded library stalls the name lookup and
  // the mark file shows that the stall has begun.
  env["TANDOR_SERVER"] = "wss://relay.stall.test/ws";
  env["LD_PRELOAD"] = TANDOR_STALL_RESOLVER;
  env["TANDOR_TEST_STALL_MARK"] = mark.string();

  first_pid = start_client();
  auto main = wait_for_main_window();
  ASSERT_TRUE(main);
  bool stalled = false;
  // The close must come while a lookup hangs. Closing as soon as the window shows could be too
  // early, and the test would then pass without having met the stall.
  for (int i = 0; i < 200 && !stalled; ++i) {
    stalled = fs::exists(mark);
    if (!stalled) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(stalled) << "the client never looked the relay up";
  request_close(main->id);
  // The limit leaves room for a slow machine, but a lookup that never returns would run past it.
  auto code = wait_for_exit(first_pid, 15s);
  ASSERT_TRUE(code) << "the client waited for the lookup";
  first_pid = -1;
  EXPECT_EQ(*code, 0);
}

TEST_F(TrayProgramTest, CaptureSelfTestRunsBesideAClientAndOnlyWritesItsReport) {
  first_pid = start_client();
  ASSERT_TRUE(wait_for_main_window());
  // Shares the running client's environment, so both use the same runtime folder. Exit code 0 and
  // two empty streams mean that the results are to be found only in the report file.
  auto test = tandor::testing::run_process({tandor::testing::built_program("tandor-tray"), "--test-capture"},
                                           {.env = env, .timeout_seconds = 30});
  EXPECT_EQ(test.exit_code, 0);
  EXPECT_EQ(test.out, "");
  EXPECT_EQ(test.err, "");
  std::ifstream in(runtime / "tandor" / "tandor-capture-test.txt");
  ASSERT_TRUE(in) << "no report";
  for (std::string line; std::getline(in, line);)
    EXPECT_TRUE(line.starts_with("OK    ") || line.starts_with("FAIL ") || line.starts_with("list failed: ")) << line;
  // The self-test must neither replace nor end the client beside it.
  EXPECT_EQ(::kill(first_pid, 0), 0);
}

TEST_F(TrayProgramTest, WithATrayACloseRequestKeepsTheClientRunning) {
  // Set up before the client, and as a local it outlives the whole test body, so the tray does not
  // vanish while the client is being watched.
  platform::testing::FakeTrayManager tray(server_->display());
  ASSERT_TRUE(tray.running());
  first_pid = start_client();
  // Closing before the icon has docked could be taken as a close without a tray.
  EXPECT_NE(tray.wait_for_dock_request(std::chrono::seconds(10)), 0u) << "the client's icon did not dock";
  auto main = wait_for_main_window();
  ASSERT_TRUE(main);
  request_close(main->id);
  // Nothing after 2 s means that the client is still running and has not been reaped, so first_pid
  // stays set and TearDown ends it.
  EXPECT_FALSE(wait_for_exit(first_pid, 2s)) << "the client ended although its tray runs";
}

}  // namespace
}  // namespace tandor::tray
