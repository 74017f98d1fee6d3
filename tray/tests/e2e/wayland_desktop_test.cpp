// The engine and the client on a Wayland desktop: a headless Weston whose X11 programs run through
// Xwayland. The whole screen is refused rather than streamed black, the capture check says what can
// be shared, a window of an X11 program is still captured with its own pixels, and the client comes
// up as an X11 window whatever platform the session asks Qt for.

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/clock.hpp"
#include "engine/tests/support/decoded_frames.hpp"
#include "platform/x11/connection.hpp"
#include "platform/x11/tests/wayland_desktop.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/src/client/engine_results.hpp"
#include "tray/src/client/tandor.hpp"
#include "tray/src/supervisor/engine_sessions.hpp"
#include "tray/src/troubleshoot/troubleshoot_checks.hpp"

// Last, and without its Status macro: Xlib's macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace tandor::tray {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kPainted = 0x28a0dc;  // RGB 40, 160, 220
constexpr const char* kUnreachableRelay = "ws://127.0.0.1:9/ws";
const std::string kRefusal = "Error: the whole screen cannot be captured on a Wayland desktop; share a window instead";

class OnAWaylandDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  void SetUp() override {
    ASSERT_TRUE(desktop.running()) << desktop.failure();
    auto opened = x11::Connection::open(desktop.display());
    ASSERT_TRUE(opened) << opened.error().full();
    connection.emplace(std::move(*opened));
  }

  // The engine as a program of the session: both displays set, no STUN server to ask.
  testing::ProcessResult tandor(std::vector<std::string> args) const {
    args.insert(args.begin(), testing::built_program("tandor"));
    return testing::run_process(args, {.env = session_environment(), .timeout_seconds = 120});
  }

  testing::EnvironmentChanges session_environment() const {
    return {{"DISPLAY", desktop.display()},
            {"WAYLAND_DISPLAY", desktop.wayland_display()},
            {"XDG_RUNTIME_DIR", desktop.runtime_folder().string()},
            {"XDG_SESSION_TYPE", "wayland"},
            {"TANDOR_STUN_SERVER", ""}};
  }

  x11::testing::WaylandDesktop desktop;
  std::optional<x11::Connection> connection;
  testing::TempFolder folder;
};

TEST_F(OnAWaylandDesktop, TheWholeScreenIsRefusedWithOneErrorAndNothingRecorded) {
  const std::string out = (folder.path() / "display.mkv").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"record", {"record", "--hwnd", "0", "--out", out, "--seconds", "2", "--codec", "h264", "--fps", "10"}},
      {"host", {"host", "--hwnd", "0", "--server", kUnreachableRelay, "--codec", "h264", "--fps", "10"}},
  };
  for (const Case& c : cases) {
    auto r = tandor(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.what << ": " << r.out << r.err;
    EXPECT_EQ(r.err, kRefusal + "\n") << c.what;
    // Refused before anything was announced or the relay was asked for a code.
    EXPECT_EQ(r.out, "") << c.what;
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(OnAWaylandDesktop, AWindowOfAnX11ProgramIsRecordedWithItsOwnPixels) {
  auto window = x11::testing::create_window(*connection, {.width = 640, .height = 480, .net_wm_name = "Painted"});
  x11::testing::paint_window(*connection, window, kPainted);
  const std::string out = (folder.path() / "window.mkv").string();
  auto r = tandor({"record", "--hwnd", std::to_string(window), "--out", out, "--seconds", "2", "--codec", "h264", "--fps", "10"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  auto frame = engine::testing::first_frame(out);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 640);
  EXPECT_EQ(frame->height, 480);
  EXPECT_EQ(engine::testing::off_colour_pixels(*frame, kPainted), 0);
}

// Through the client's own run of `tandor troubleshoot`: the row it gets carries the sentence that
// the troubleshooting panel shows in the interface's language.
TEST_F(OnAWaylandDesktop, TheCaptureCheckSaysWhatCanBeShared) {
  process::ChildCommand command{.argv = {testing::built_program("tandor"), "troubleshoot", "--server", kUnreachableRelay}};
  std::vector<std::pair<std::string, std::string>> environment;
  for (const auto& [name, value] : session_environment()) environment.emplace_back(name, *value);
  command.environment = process::environment_with(environment);
  const std::atomic<bool> cancel{false};
  auto result = run_troubleshoot_checks(std::move(command), cancel);
  ASSERT_TRUE(std::holds_alternative<std::vector<TroubleshootCheck>>(result)) << std::get<std::string>(result);
  const auto& checks = std::get<std::vector<TroubleshootCheck>>(result);
  ASSERT_EQ(checks.size(), 9u);
  EXPECT_EQ(checks[1].id, "capture");
  EXPECT_EQ(checks[1].status, CheckStatus::Inconclusive);
  EXPECT_EQ(checks[1].detail, kWaylandCaptureDetail);
}

// The client's share of its picker's display row ends, and the notice tells the engine's reason.
TEST_F(OnAWaylandDesktop, AShareOfTheWholeScreenEndsWithTheCauseInItsNotice) {
  testing::TempFolder config;
  ManualClock clock;
  Tandor model{clock};
  model.hooks.play_cue = [](SoundCue) {};
  model.screen = Screen::Streaming;
  process::ChildCommand command{.argv = {testing::built_program("tandor")}};
  const HostSettings settings{.relay = kUnreachableRelay, .quality = 0, .fps = 60, .friend_ids = {}};
  for (auto& argument : host_arguments({0, "Full display", "", 1280, 720}, settings))
    command.argv.push_back(std::move(argument));
  command.environment = process::environment_with(
      {{"DISPLAY", desktop.display()}, {"WAYLAND_DISPLAY", desktop.wayland_display()}, {"APPDATA", config.path().string()}});
  auto started = spawn_engine_session(std::move(command));
  ASSERT_TRUE(started) << started.error().full();
  model.host_session.emplace(std::move(*started));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (model.host_session && std::chrono::steady_clock::now() < deadline) {
    apply_share_child(model);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(model.host_session) << "the share did not end";
  ASSERT_TRUE(model.notice);
  EXPECT_EQ(model.notice->kind, NoticeKind::Error);
  EXPECT_EQ(model.notice->text, kRefusal);
  EXPECT_EQ(model.screen, Screen::Home);
}

// Every X window under `window` (itself included) whose _NET_WM_PID is `pid`: the window manager
// puts the client's window inside a frame of its own.
bool has_window_of(::Display* display, ::Window window, pid_t pid) {
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  bool found = XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                                  &data) == Success &&
               type == XA_CARDINAL && format == 32 && count == 1 &&
               static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
  if (data != nullptr) XFree(data);
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned int n = 0;
  if (!found && XQueryTree(display, window, &root, &parent, &children, &n) != 0) {
    for (unsigned int i = 0; i < n && !found; ++i) found = has_window_of(display, children[i], pid);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// The session's QT_QPA_PLATFORM is not followed, with Qt's Wayland platform installed and the
// compositor right there; the display check still speaks for a session without DISPLAY.
TEST_F(OnAWaylandDesktop, TheClientComesUpAsAnX11WindowWhateverTheSessionAsksQtFor) {
  for (const std::optional<std::string>& platform : {std::optional<std::string>{}, std::optional<std::string>{"wayland"}}) {
    SCOPED_TRACE(platform.value_or("QT_QPA_PLATFORM unset"));
    testing::TempFolder home;
    testing::EnvironmentChanges environment = session_environment();
    environment["HOME"] = home.path().string();
    environment["QT_QPA_PLATFORM"] = platform;
    environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent";
    environment["TANDOR_SERVER"] = kUnreachableRelay;
    testing::EngineProcess client({}, environment, std::nullopt, "tandor-tray");
    ASSERT_TRUE(client.started());
    bool shown = false;
    for (int i = 0; i < 300 && !shown && !client.ended(); ++i) {
      shown = has_window_of(connection->display(), connection->root(), client.pid());
      if (!shown) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(shown) << "no X window of the client on " << desktop.display() << "\n" << client.err();
    client.send_signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(20s), 0) << client.err();
    EXPECT_EQ(client.err().find("qt.qpa"), std::string::npos) << client.err();

    environment["DISPLAY"] = std::nullopt;
    auto without = testing::run_process({testing::built_program("tandor-tray")}, {.env = environment, .timeout_seconds = 30});
    EXPECT_EQ(without.exit_code, 1);
    EXPECT_EQ(without.err, "[client] cannot open display: DISPLAY is not set\n");
  }
}

}  // namespace
}  // namespace tandor::tray
