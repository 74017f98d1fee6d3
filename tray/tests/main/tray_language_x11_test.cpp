// The client's tray menu on a private X server with a notification area: it speaks the language
// the person picks in Settings, from the next time it opens.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <chrono>

#include "platform/desktop/tests/fake_tray_manager.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/src/client/tandor.hpp"
#include "tray/src/main/client_handle.hpp"
#include "tray/src/main/main_window.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

// The wait has to process events itself, because what done() looks at changes through this
// thread's event loop. It gives up after 10 s; done() is asked once more at the end, so a
// condition met in the last pass still counts.
template <class Done>
bool pump_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < deadline) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Emitting aboutToShow by hand runs the slots that fill in the texts without putting the menu on
// screen. Separators carry no text to compare and are skipped.
std::vector<QString> menu_texts(QMenu& menu) {
  // The menu takes its texts as it opens.
  emit menu.aboutToShow();
  std::vector<QString> texts;
  for (QAction* action : menu.actions())
    if (!action->isSeparator()) texts.push_back(action->text());
  return texts;
}

TEST(TrayLanguage, PickingPortugueseInSettingsRenamesTheTrayMenu) {
  x11::testing::Xvfb server;
  if (!server.running()) GTEST_SKIP() << "Xvfb did not start";
  tandor::testing::TempFolder home;
  tandor::testing::ScopedEnv env;
  // Qt reads its display and platform plugin when QApplication is built, so the environment must
  // be complete before that.
  env.set("DISPLAY", server.display().c_str());
  env.set("QT_QPA_PLATFORM", "xcb");
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  env.set("APPDATA", (home.path() / "roaming").c_str());
  env.set("LOCALAPPDATA", (home.path() / "local").c_str());
  platform::testing::FakeTrayManager manager(server.display());
  ASSERT_TRUE(manager.running());
  // QApplication keeps references to argc and argv, so both have to outlive it.
  int argc = 1;
  char name[] = "tray_language_x11_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  ASSERT_TRUE(pump_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));

  ClientHandle client;
  set_tray_language(*client.shared, 0);
  start_tray(client);
  ASSERT_TRUE(client.has_tray());
  EXPECT_EQ(menu_texts(client.tray->menu()), (std::vector<QString>{"Open Tandor", "Settings", "Quit"}));

  AppModelStart start;
  start.tray_available = true;
  {
    // The inner scope ends the main window before the tray is released below.
    MainWindow main = open_main_window(client, system_clock(), start);
    main.model->screen = Screen::Settings;
    ui::Window& window = main.window->ui();
    // The button's place is known only once Settings has been drawn, so the click has to wait for
    // it.
    ASSERT_TRUE(pump_until([&] { return window.bounds_of("settings-lang-pt-BR").has_value(); })) << "Settings is not drawn";
    const ui::Point at = window.bounds_of("settings-lang-pt-BR")->center();
    window.pointer_moved(at);
    window.mouse_pressed(at, ui::MouseButton::Left);
    window.mouse_released(at, ui::MouseButton::Left);
    ASSERT_EQ(main.model->language, Language::BrazilianPortuguese);
    // The choice lands in the model at once but reaches the client's shared state through later
    // events, so the menu is opened only after that.
    EXPECT_TRUE(pump_until([&] { return tray_language(*client.shared) == 1; })) << "the tray kept its language";
    EXPECT_EQ(menu_texts(client.tray->menu()), (std::vector<QString>{"Abrir Tandor", "Configurações", "Sair"}));
    main.model.reset();
  }
  client.tray.reset();
}

}  // namespace
}  // namespace tandor::tray
