// Termination signals reach the UI thread as a quit, and a signal the client was started with
// ignored stays ignored.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "tray/src/main/display_check.hpp"
#include "tray/src/main/quit_signals.hpp"
#include "tests/support/scoped_env.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

// Runs the UI thread's events until `quits` reaches `wanted`, for a second at most.
void process_events_until(const int& quits, int wanted) {
  for (int i = 0; i < 200 && quits < wanted; ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(5ms);
  }
}

TEST(QuitSignals, EachTerminationSignalQuitsOnTheUiThread) {
  int quits = 0;
  QuitSignals signals_handled([&quits] { ++quits; });
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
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
    QuitSignals signals_handled([&quits] { ++quits; });
    // A handled signal has written its byte by the time raise returns.
    ::raise(SIGHUP);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(quits, 0);
    ::raise(SIGTERM);
    process_events_until(quits, 1);
    EXPECT_EQ(quits, 1);
  }
  struct sigaction after;
  ::sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  ::signal(SIGHUP, SIG_DFL);
}

TEST(DisplayCheck, QtPlatformComesFromTheCommandLineThenTheEnvironment) {
  struct Case {
    std::vector<const char*> arguments;
    const char* variable;
    const char* platform;
  } cases[] = {
      {{}, nullptr, "xcb"},
      {{}, "", "xcb"},
      {{}, "offscreen", "offscreen"},
      {{}, "wayland;xcb", "wayland"},
      {{}, "xcb:nomitshm", "xcb"},
      {{"-platform", "offscreen"}, "xcb", "offscreen"},
      {{"--platform", "minimal"}, nullptr, "minimal"},
      {{"-platform"}, "offscreen", "offscreen"},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv env;
    env.set("QT_QPA_PLATFORM", c.variable);
    std::vector<char*> argv{const_cast<char*>("tandor-tray")};
    for (const char* argument : c.arguments) argv.push_back(const_cast<char*>(argument));
    EXPECT_EQ(qt_platform(static_cast<int>(argv.size()), argv.data()), c.platform) << (c.variable ? c.variable : "unset");
  }
}

TEST(DisplayCheck, OnlyTheXcbPlatformNeedsTheDisplay) {
  testing::ScopedEnv env;
  env.set("DISPLAY", nullptr);
  env.set("QT_QPA_PLATFORM", "offscreen");
  char* offscreen[] = {const_cast<char*>("tandor-tray")};
  EXPECT_EQ(display_problem(1, offscreen), std::nullopt);
  // The display named on the command line goes before DISPLAY.
  env.set("QT_QPA_PLATFORM", "xcb");
  env.set("DISPLAY", ":0");
  char* named[] = {const_cast<char*>("tandor-tray"), const_cast<char*>("-display"), const_cast<char*>("127.0.0.1:79")};
  EXPECT_EQ(display_problem(3, named), "cannot open display \"127.0.0.1:79\"");
}

}  // namespace
}  // namespace tandor::tray
