// The real tandor-tray under a window manager, closed the way a person closes a window: Alt+F4
// ends a client that has no tray icon to come back from, and sends one that has an icon into the
// tray, where it keeps running.

#include <gtest/gtest.h>

#include <optional>

#include "platform/desktop/tests/fake_tray_manager.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/tests/e2e/client_program.hpp"
#include "tray/tests/e2e/test_display.hpp"

namespace tandor::tray::e2e {
namespace {

using namespace std::chrono_literals;

TEST(ClientUnderAWindowManager, AltF4EndsAClientWithoutATrayAndSendsOneWithATrayToIt) {
  for (const bool with_tray : {false, true}) {
    SCOPED_TRACE(with_tray ? "with a tray" : "without a tray");
    TestDisplay display;
    ASSERT_TRUE(display.ready()) << "no X display";
    std::optional<platform::testing::FakeTrayManager> tray;
    if (with_tray) {
      tray.emplace(display.name());
      ASSERT_TRUE(tray->running());
    }
    testing::TempFolder bin;
    ClientProgram client(display, ClientSetup{"ws://127.0.0.1:9/ws", bin.path()});
    ASSERT_TRUE(client.started());
    if (with_tray) {
      EXPECT_NE(tray->wait_for_dock_request(10s), 0u) << "the client's icon did not dock";
    }
    ASSERT_TRUE(client.wait_for_element("tandor-app", 20s)) << "the main window did not open";
    // A press on the title bar's empty middle gives the window the focus and presses nothing.
    auto window = client.main_window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(display.click(window->geometry.x + window->geometry.width / 2, window->geometry.y + 20));
    ASSERT_TRUE(display.key("alt+F4"));

    if (!with_tray) {
      auto code = client.wait_exit(10s);
      ASSERT_TRUE(code) << "Alt+F4 did not end a client without a tray";
      EXPECT_EQ(*code, 0) << client.err();
    } else {
      EXPECT_TRUE(eventually(5s, [&] { return !client.main_window(); })) << "the window is still on show";
      EXPECT_FALSE(client.wait_exit(1s)) << "the client ended although its tray runs";
    }
  }
}

}  // namespace
}  // namespace tandor::tray::e2e
