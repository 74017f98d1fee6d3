// The tray on a private X server through Qt's X11 platform: with a notification area the icon
// docks and its menu sends the commands; without one there is no tray.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <chrono>
#include <optional>
#include <vector>

#include "platform/desktop/tests/fake_tray_manager.hpp"
#include "platform/desktop/tray.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using tandor::platform::Tray;
using tandor::platform::TrayCommand;
using namespace std::chrono_literals;

const tandor::platform::TrayMenuTexts kEnglish{"Open Tandor", "Settings", "Quit"};

QIcon test_icon() {
  QPixmap pixels(16, 16);
  pixels.fill(Qt::red);
  return QIcon(pixels);
}

template <class Done>
bool pump_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done() && std::chrono::steady_clock::now() < deadline) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// One X server and one application for the whole program: Qt allows one QApplication.
class TrayX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new tandor::x11::testing::Xvfb();
    if (!xvfb_->running()) return;
    env_ = new tandor::testing::ScopedEnv();
    env_->set("DISPLAY", xvfb_->display().c_str());
    env_->set("QT_QPA_PLATFORM", "xcb");
    // No session bus: Qt must take the X11 tray protocol rather than a D-Bus one.
    env_->set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  }
  static void TearDownTestSuite() {
    delete app_;
    delete env_;
    delete xvfb_;
  }
  void SetUp() override {
    if (!xvfb_->running()) GTEST_SKIP() << "Xvfb did not start";
  }
  static QApplication& app() {
    static int argc = 1;
    static char name[] = "tray_x11_test";
    static char* argv[] = {name, nullptr};
    if (app_ == nullptr) app_ = new QApplication(argc, argv);
    return *app_;
  }

  static inline tandor::x11::testing::Xvfb* xvfb_ = nullptr;
  static inline tandor::testing::ScopedEnv* env_ = nullptr;
  static inline QApplication* app_ = nullptr;
};

// Runs first (gtest keeps the order of a file): the manager is not there yet.
TEST_F(TrayX11Test, NoNotificationAreaMeansNoTray) {
  app();
  auto tray = Tray::create(test_icon(), "tandor", kEnglish, [](TrayCommand) {});
  ASSERT_FALSE(tray.has_value());
  EXPECT_EQ(tray.error().message(), "no tray");
}

TEST_F(TrayX11Test, IconDocksAndItsMenuSendsCommands) {
  tandor::platform::testing::FakeTrayManager manager(xvfb_->display());
  ASSERT_TRUE(manager.running());
  app();
  std::vector<TrayCommand> commands;
  ASSERT_TRUE(pump_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
  auto tray = Tray::create(test_icon(), "tandor", kEnglish, [&](TrayCommand c) { commands.push_back(c); });
  ASSERT_TRUE(tray.has_value()) << tray.error().full();
  EXPECT_TRUE((*tray)->visible());

  unsigned long icon_window = 0;
  ASSERT_TRUE(pump_until([&] { return icon_window != 0 || (icon_window = manager.wait_for_dock_request(10ms)) != 0; }));

  QMenu& menu = (*tray)->menu();
  std::vector<QString> texts;
  for (QAction* action : menu.actions()) texts.push_back(action->isSeparator() ? QString("-") : action->text());
  EXPECT_EQ(texts, (std::vector<QString>{"Open Tandor", "Settings", "-", "Quit"}));

  for (QAction* action : menu.actions()) action->trigger();
  EXPECT_EQ(commands, (std::vector<TrayCommand>{TrayCommand::Open, TrayCommand::Settings, TrayCommand::Quit}));

  (*tray)->set_menu_texts({"Abrir Tandor", "Configurações", "Sair"});
  EXPECT_EQ(menu.actions().front()->text(), "Abrir Tandor");
  EXPECT_EQ(menu.actions().back()->text(), "Sair");
}

}  // namespace
