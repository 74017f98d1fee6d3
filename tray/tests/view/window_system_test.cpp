// The real client on a private X server with a window manager, driven through the window system
// by xdotool: moving the window by its brand.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "platform/x11/tests/xvfb.hpp"
#include "platform/x11/windows.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::tray {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WindowSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.running()) GTEST_SKIP() << "Xvfb did not start";
    wm.emplace(server.display());
    ASSERT_TRUE(wm->running()) << "openbox did not start";
    const fs::path runtime = home.path() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    env = {{"DISPLAY", server.display()},
           {"QT_QPA_PLATFORM", "xcb"},
           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
           {"XDG_RUNTIME_DIR", runtime.string()},
           {"APPDATA", (home.path() / "roaming").string()},
           {"LOCALAPPDATA", (home.path() / "local").string()},
           {"TANDOR_SERVER", "ws://127.0.0.1:9/ws"}};
    auto opened = x11::Connection::open(server.display());
    ASSERT_TRUE(opened) << opened.error().full();
    connection.emplace(std::move(*opened));
    std::vector<std::string> argv{tandor::testing::built_program("tandor-tray")};
    std::vector<std::string> environment = tandor::testing::merged_environment(env);
    auto args = tandor::testing::c_strings(argv);
    auto envp = tandor::testing::c_strings(environment);
    ASSERT_EQ(::posix_spawn(&client, args[0], nullptr, nullptr, args.data(), envp.data()), 0);
  }

  void TearDown() override {
    if (client > 0) {
      ::kill(client, SIGKILL);
      ::waitpid(client, nullptr, 0);
    }
  }

  std::optional<x11::TopLevelWindow> main_window() {
    for (int i = 0; i < 200; ++i) {
      if (auto windows = x11::list_top_level_windows(*connection))
        for (const auto& w : *windows)
          if (w.title == "tandor" && w.viewable) return w;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    auto r = tandor::testing::run_process(args, {env, {}, 20});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  x11::testing::Xvfb server;
  std::optional<x11::testing::WindowManager> wm;
  tandor::testing::TempFolder home;
  tandor::testing::EnvironmentChanges env;
  std::optional<x11::Connection> connection;
  pid_t client = -1;
};

TEST_F(WindowSystemTest, DraggingTheBrandMovesTheWindow) {
  auto window = main_window();
  ASSERT_TRUE(window) << "no main window";
  const std::string id = std::to_string(window->id);
  xdotool({"windowactivate", "--sync", id});

  // Press on the brand (left in the 44 px title bar), drag by (120, 80), release.
  const int x = window->geometry.x + 40;
  const int y = window->geometry.y + 22;
  xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
  xdotool({"mousedown", "1"});
  // The window manager takes the pointer over once the client has asked it to move the window.
  std::this_thread::sleep_for(300ms);
  for (int step = 1; step <= 8; ++step) {
    xdotool({"mousemove", "--sync", std::to_string(x + 15 * step), std::to_string(y + 10 * step)});
    std::this_thread::sleep_for(30ms);
  }
  std::this_thread::sleep_for(100ms);
  xdotool({"mouseup", "1"});
  std::optional<x11::TopLevelWindow> moved;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(50ms);
    moved = main_window();
    if (moved && moved->geometry.x != window->geometry.x) break;
  }
  ASSERT_TRUE(moved);
  EXPECT_NEAR(moved->geometry.x - window->geometry.x, 120, 4);
  EXPECT_NEAR(moved->geometry.y - window->geometry.y, 80, 4);
}

}  // namespace
}  // namespace tandor::tray
