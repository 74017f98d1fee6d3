// The real client on a private X server with a window manager, driven through the window system
// by xdotool: moving the window by its brand, and Tab showing the focus look.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/x11/tests/xvfb.hpp"
#include "platform/x11/window_pixels.hpp"
#include "platform/x11/windows.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::tray {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An element's box in window pixels.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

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
           {"TANDOR_SERVER", "ws://127.0.0.1:9/ws"},
           {"TANDOR_TEST_ELEMENT_BOUNDS", bounds_file.string()}};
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

  // The main window made active, with the pointer in the screen's corner so that nothing in it
  // is lit by hovering.
  std::optional<x11::TopLevelWindow> active_main_window() {
    auto window = main_window();
    if (!window) return std::nullopt;
    xdotool({"windowactivate", "--sync", std::to_string(window->id)});
    xdotool({"mousemove", "--sync", "1", "1"});
    return window;
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    auto r = tandor::testing::run_process(args, {env, {}, 20});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // The box of the first line of the client's last report that `match` takes, given the line's
  // name (an element id, or "#text" for a text) and what follows its box (the text).
  std::optional<Box> find_reported(const std::function<bool(const std::string&, const std::string&)>& match) {
    std::ifstream in(bounds_file);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string name, rest;
      Box box;
      if (!(fields >> name >> box.x >> box.y >> box.width >> box.height)) continue;
      std::getline(fields >> std::ws, rest);
      if (match(name, rest)) return box;
    }
    return std::nullopt;
  }

  // The element's box in the client's last frame.
  std::optional<Box> reported_bounds(const std::string& id) {
    return find_reported([&](const std::string& name, const std::string&) { return name == id; });
  }

  // The box of the first drawn text that reads `text`.
  std::optional<Box> reported_text_bounds(const std::string& text) {
    return find_reported([&](const std::string& name, const std::string& rest) { return name == "#text" && rest == text; });
  }

  // Moves the pointer to the middle of a box of the window.
  void point_at(const x11::TopLevelWindow& window, const Box& box) {
    xdotool({"mousemove", "--sync", std::to_string(window.geometry.x + box.x + box.width / 2),
             std::to_string(window.geometry.y + box.y + box.height / 2)});
  }

  // The element's box once the screen has come in: the same in two reports half a second apart.
  std::optional<Box> settled_bounds(const std::string& id) {
    std::optional<Box> last;
    for (int i = 0; i < 20; ++i) {
      auto now = reported_bounds(id);
      if (now && last && now->x == last->x && now->y == last->y && now->width == last->width &&
          now->height == last->height)
        return now;
      last = now;
      std::this_thread::sleep_for(500ms);
    }
    return std::nullopt;
  }

  x11::testing::Xvfb server;
  std::optional<x11::testing::WindowManager> wm;
  tandor::testing::TempFolder home;
  fs::path bounds_file = home.path() / "bounds.txt";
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

// The window's own pixels, read again until `wanted` holds for them or two seconds pass.
bool pixels_become(x11::WindowPixels& pixels, const std::function<bool(const x11::WindowPixels&)>& wanted) {
  for (int i = 0; i < 40; ++i) {
    if (pixels.read() && wanted(pixels)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::uint32_t rgb_at(const x11::WindowPixels& pixels, int x, int y) {
  const std::uint8_t* p = pixels.pixels() + static_cast<std::ptrdiff_t>(y) * pixels.stride() + x * 4;
  return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

// The accent, alone or blended half with the dark background where an edge falls between pixels.
bool accent_like(std::uint32_t rgb) {
  const std::uint32_t r = rgb >> 16, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  return r >= 0xA0 && g * 100 >= r * 20 && g * 100 <= r * 45 && b * 100 <= r * 25;
}

// Points along a box's edge (rounded corners left out) where the accent is drawn, allowing the
// edge to fall a pixel either way of the reported box.
int accent_edge_points(const x11::WindowPixels& pixels, const Box& box) {
  const auto near = [&](int x, int y, int dx, int dy) {
    for (int k = -1; k <= 1; ++k)
      if (accent_like(rgb_at(pixels, x + k * dx, y + k * dy))) return 1;
    return 0;
  };
  int found = 0;
  for (int x = box.x + 8; x < box.x + box.width - 8; ++x)
    found += near(x, box.y, 0, 1) + near(x, box.y + box.height - 1, 0, 1);
  for (int y = box.y + 8; y < box.y + box.height - 8; ++y)
    found += near(box.x, y, 1, 0) + near(box.x + box.width - 1, y, 1, 0);
  return found;
}

TEST_F(WindowSystemTest, TabShowsTheFocusLookOnTheFocusedControl) {
  auto window = active_main_window();
  ASSERT_TRUE(window) << "no main window";
  // Signed out, the client opens on the sign-in landing: "signin", then "skip" in the tab order.
  const auto signin = settled_bounds("signin");
  const auto skip = settled_bounds("skip");
  ASSERT_TRUE(signin && skip) << "the sign-in landing was not reported";
  auto opened = x11::WindowPixels::open(window->id, server.display());
  ASSERT_TRUE(opened) << opened.error().full();
  x11::WindowPixels& pixels = **opened;

  constexpr std::uint32_t kAccent = 0xFF5A1F, kFocusFill = 0xFF6F38;
  const int fill_x = signin->x + 6, fill_y = signin->y + signin->height / 2;
  ASSERT_TRUE(pixels_become(pixels, [&](const auto& p) { return rgb_at(p, fill_x, fill_y) == kAccent; }))
      << std::hex << rgb_at(pixels, fill_x, fill_y);
  // The field behind the window sparkles in the accent now and then: a ring is the whole edge.
  const int skip_edge = 2 * (skip->width - 16) + 2 * (skip->height - 16);
  EXPECT_LT(accent_edge_points(pixels, *skip), skip_edge / 10);

  xdotool({"key", "Tab"});
  EXPECT_TRUE(pixels_become(pixels, [&](const auto& p) { return rgb_at(p, fill_x, fill_y) == kFocusFill; }))
      << std::hex << rgb_at(pixels, fill_x, fill_y);

  xdotool({"key", "Tab"});
  EXPECT_TRUE(pixels_become(pixels, [&](const auto& p) { return accent_edge_points(p, *skip) == skip_edge; }))
      << accent_edge_points(pixels, *skip) << " of " << skip_edge << " edge pixels in the accent";
  EXPECT_EQ(rgb_at(pixels, fill_x, fill_y), kAccent) << "the sign-in button kept its focus look";

  // A mouse press leaves keyboard mode: the ring goes, though the focus stays.
  xdotool({"mousemove", "--sync", std::to_string(window->geometry.x + 240), std::to_string(window->geometry.y + 60)});
  xdotool({"click", "1"});
  EXPECT_TRUE(pixels_become(pixels, [&](const auto& p) { return accent_edge_points(p, *skip) < skip_edge / 10; }));
}

// Pixels of a box that stand out from `ground` in some channel by more than `by`.
int pixels_apart(const x11::WindowPixels& pixels, const Box& box, std::uint32_t ground, int by) {
  int apart = 0;
  for (int y = box.y; y < box.y + box.height; ++y)
    for (int x = box.x; x < box.x + box.width; ++x) {
      const std::uint32_t rgb = rgb_at(pixels, x, y);
      for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((rgb >> shift) & 0xff) - static_cast<int>((ground >> shift) & 0xff)) > by) {
          ++apart;
          break;
        }
    }
  return apart;
}

TEST_F(WindowSystemTest, HoveredBigButtonsOfASignedOutHomeKeepTheirLabelsOverTheWash) {
  auto window = active_main_window();
  ASSERT_TRUE(window) << "no main window";
  const auto skip = settled_bounds("skip");
  ASSERT_TRUE(skip) << "the sign-in landing was not reported";
  point_at(*window, *skip);
  xdotool({"click", "1"});
  ASSERT_TRUE(settled_bounds("start")) << "Home was not reported";
  // Signed out there are no tabs, and Home shows the friends content.
  EXPECT_TRUE(reported_text_bounds("No friends yet"));
  EXPECT_FALSE(reported_text_bounds("No requests right now"));

  auto opened = x11::WindowPixels::open(window->id, server.display());
  ASSERT_TRUE(opened) << opened.error().full();
  x11::WindowPixels& pixels = **opened;
  struct Button {
    const char* id;
    const char* label;
    std::uint32_t wash;
  };
  for (const Button button : {Button{"start", "Start streaming", 0xFF6F38}, Button{"join-code", "Join with a code", 0x232327}}) {
    SCOPED_TRACE(button.id);
    const auto box = reported_bounds(button.id);
    ASSERT_TRUE(box);
    point_at(*window, *box);
    const int wash_x = box->x + 4, wash_y = box->y + box->height / 2;
    ASSERT_TRUE(pixels_become(pixels, [&](const auto& p) { return rgb_at(p, wash_x, wash_y) == button.wash; }))
        << "the wash did not light: " << std::hex << rgb_at(pixels, wash_x, wash_y);
    const auto label = reported_text_bounds(button.label);
    ASSERT_TRUE(label) << button.label;
    EXPECT_GE(pixels_apart(pixels, *label, button.wash, 48), 20) << "the label is hidden under the wash";
  }
}

}  // namespace
}  // namespace tandor::tray
