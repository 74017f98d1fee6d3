// Termination signals reach the UI thread as a quit, and a signal the client was started with
// ignored stays ignored.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <chrono>
#include <string>
#include <vector>
#include <thread>

#include "tray/src/main/display_check.hpp"
#include "tray/src/main/quit_signals.hpp"
#include "tests/support/scoped_env.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

// Runs the UI thread's events until `quits` reaches `wanted`, for a second at most.
void process_events_until(const int& quits, int wanted) {
  // 200 rounds of 5 ms make the second. Running out of time is not reported here, so callers check
  // the count themselves. quits is a reference because the callback raises it while events are
  // processed.
  for (int i = 0; i < 200 && quits < wanted; ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(5ms);
  }
}

TEST(QuitSignals, EachTerminationSignalQuitsOnTheUiThread) {
  int quits = 0;
  QuitSignals signals_handled([&quits] { ++quits; });
  // One object takes all three signals in turn, which shows that it keeps listening after the
  // first quit.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // Counts relative to the value before the signal, so a second quit from an earlier signal
    // cannot pass for this one.
    const int before = quits;
    ::raise(signal);
    process_events_until(quits, before + 1);
    EXPECT_EQ(quits, before + 1) << ::sigabbrev_np(signal);
  }
}

TEST(QuitSignals, ASignalIgnoredAtStartStaysIgnored) {
  ::signal(SIGHUP, SIG_IGN);
  int quits = 0;
  {
    // SIGHUP was set to ignored before this, because the constructor has to find it that way.
    QuitSignals signals_handled([&quits] { ++quits; });
    // A handled signal has written its byte by the time raise returns.
    ::raise(SIGHUP);
    // A few rounds without waiting are enough: if SIGHUP were handled, its byte would already be
    // there to read.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(quits, 0);
    ::raise(SIGTERM);
    // Leaving SIGHUP alone must not turn off the other signals on the same object.
    process_events_until(quits, 1);
    EXPECT_EQ(quits, 1);
  }
  // Read after the object is gone, so this also covers its destructor, which must not leave SIGHUP
  // at the default action.
  struct sigaction after;
  ::sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  ::signal(SIGHUP, SIG_DFL);
}

// A Wayland session exports its own choice (QT_QPA_PLATFORM=wayland, WAYLAND_DISPLAY,
// XDG_SESSION_TYPE=wayland); the client stays on xcb unless its own command line says otherwise.
TEST(DisplayCheck, QtPlatformIsXcbUnlessTheCommandLineNamesOne) {
  // A null variable stands for an unset one. The rows show that QT_QPA_PLATFORM has no say and
  // that only a -platform with a value counts. Otherwise "-platform xcb" is put right after the
  // program name, so a trailing "-platform" without a value stays behind it. For "xcb:nomitshm"
  // the platform is the part before the colon, while Qt still gets the whole text.
  struct Case {
    std::vector<const char*> arguments;
    const char* variable;
    const char* platform;
    std::vector<std::string> handed_to_qt;
  } cases[] = {
      {{}, nullptr, "xcb", {"tandor-tray", "-platform", "xcb"}},
      {{}, "", "xcb", {"tandor-tray", "-platform", "xcb"}},
      {{}, "wayland", "xcb", {"tandor-tray", "-platform", "xcb"}},
      {{}, "wayland;xcb", "xcb", {"tandor-tray", "-platform", "xcb"}},
      {{}, "offscreen", "xcb", {"tandor-tray", "-platform", "xcb"}},
      {{"--hidden"}, "wayland", "xcb", {"tandor-tray", "-platform", "xcb", "--hidden"}},
      {{"-platform", "offscreen"}, "wayland", "offscreen", {"tandor-tray", "-platform", "offscreen"}},
      {{"--platform", "minimal"}, nullptr, "minimal", {"tandor-tray", "--platform", "minimal"}},
      {{"-platform", "wayland"}, "xcb", "wayland", {"tandor-tray", "-platform", "wayland"}},
      {{"-platform", "xcb:nomitshm"}, nullptr, "xcb", {"tandor-tray", "-platform", "xcb:nomitshm"}},
      {{"-platform"}, "offscreen", "xcb", {"tandor-tray", "-platform", "xcb", "-platform"}},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv env;
    env.set("QT_QPA_PLATFORM", c.variable);
    env.set("WAYLAND_DISPLAY", "wayland-0");
    env.set("XDG_SESSION_TYPE", "wayland");
    std::vector<char*> argv{const_cast<char*>("tandor-tray")};
    for (const char* argument : c.arguments) argv.push_back(const_cast<char*>(argument));
    // argv here has no closing null, so the functions must go by argc alone.
    const int argc = static_cast<int>(argv.size());
    const std::string what = fmt::format("{} with QT_QPA_PLATFORM={}", fmt::join(c.arguments, " "), c.variable ? c.variable : "unset");
    EXPECT_EQ(qt_platform(argc, argv.data()), c.platform) << what;
    std::vector<char*> handed = qt_arguments(argc, argv.data());
    ASSERT_FALSE(handed.empty()) << what;
    // Qt expects the usual null after the last argument, so the returned list must bring one.
    EXPECT_EQ(handed.back(), nullptr) << what;
    // Leaves that null out, since a std::string cannot be made from it.
    EXPECT_EQ(std::vector<std::string>(handed.begin(), handed.end() - 1), c.handed_to_qt) << what;
  }
}

TEST(DisplayCheck, OnlyTheXcbPlatformNeedsTheDisplay) {
  testing::ScopedEnv env;
  env.set("DISPLAY", nullptr);
  env.set("QT_QPA_PLATFORM", "wayland");
  env.set("WAYLAND_DISPLAY", "wayland-0");
  char* plain[] = {const_cast<char*>("tandor-tray")};
  // The session offers Wayland, but without a -platform argument the client uses xcb, so a missing
  // DISPLAY is still a problem.
  EXPECT_EQ(display_problem(1, plain), "cannot open display: DISPLAY is not set");
  char* offscreen[] = {const_cast<char*>("tandor-tray"), const_cast<char*>("-platform"), const_cast<char*>("offscreen")};
  EXPECT_EQ(display_problem(3, offscreen), std::nullopt);
  // The display named on the command line goes before DISPLAY.
  env.set("DISPLAY", ":0");
  char* named[] = {const_cast<char*>("tandor-tray"), const_cast<char*>("-display"), const_cast<char*>("127.0.0.1:79")};
  // The message quotes the named display, which shows that ":0" from the environment was not the
  // one tried.
  EXPECT_EQ(display_problem(3, named), "cannot open display \"127.0.0.1:79\"");
}

}  // namespace
}  // namespace tandor::tray
