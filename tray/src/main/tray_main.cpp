#include "tray/src/main/tray_main.hpp"

#include <QApplication>
#include <optional>
#include <vector>

#include "platform/desktop/single_instance.hpp"
#include "tray/src/i18n/language.hpp"
#include "tray/src/main/capture_self_test.hpp"
#include "tray/src/background/client_error.hpp"
#include "tray/src/main/client_handle.hpp"
#include "tray/src/main/display_check.hpp"
#include "tray/src/main/main_window.hpp"
#include "tray/src/main/quit_signals.hpp"
#include "tray/src/main/tray_commands.hpp"

namespace tandor::tray {
namespace {

// False for a second start, which has asked the first to show itself. A lock that cannot be made
// at all lets this start run as the only client.
bool claim_instance(std::optional<platform::SingleInstance>& instance) {
  auto claimed = platform::SingleInstance::claim();
  if (!claimed) return true;
  if (!claimed->is_first()) {
    (void)claimed->ask_first_to_show();
    return false;
  }
  instance.emplace(std::move(*claimed));
  return true;
}

}  // namespace

int tray_main(int argc, char** argv) {
  if (wants_capture_self_test(argc, argv)) {
    run_capture_self_test();
    return 0;
  }
  if (auto problem = display_problem(argc, argv)) {
    write_client_line(*problem);
    return 1;
  }
  std::optional<platform::SingleInstance> instance;
  if (!claim_instance(instance)) return 0;

  // The window's identity on the desktop, whatever name the program was started by: its class
  // is the desktop entry's StartupWMClass, and the entry is tandor.desktop, so docks and task
  // switchers show that entry's name and icon for it.
  QCoreApplication::setApplicationName(QStringLiteral("tandor-tray"));
  std::vector<char*> qt_argv = qt_arguments(argc, argv);
  int qt_argc = static_cast<int>(qt_argv.size()) - 1;
  QApplication app(qt_argc, qt_argv.data());
  QGuiApplication::setDesktopFileName(QStringLiteral("tandor"));
  std::optional<MainWindow> main;
  // Lives to the end, so that a second signal during the shutdown cannot cut it short.
  QuitSignals quit_signals([&main] {
    if (main && main->model) {
      apply_tray_command(TrayCommand::Quit, *main->model, *main->window);
    } else {
      QCoreApplication::quit();
    }
  });
  ClientHandle client;
  set_tray_language(*client.shared, static_cast<std::uint8_t>(detect_system_language()));
  start_tray(client);
  // A second start's request arrives on the listener's thread and reaches the window through the
  // same channel as the tray's Open.
  // Only a client with a tray icon answers: without one, a second start leaves and the running
  // client shows nothing, as when its tray had not come up yet.
  if (instance && client.has_tray()) {
    auto commands = client.commands;
    (void)instance->listen([commands] { commands->send(TrayCommand::Open); });
  }

  main.emplace(open_main_window(client, system_clock(), app_model_start_from_environment(client.has_tray(), system_clock())));
  std::optional<TrayCommandTask> commands;
  commands.emplace(client.commands, main->model, *main->window);

  app.exec();

  // The model goes first, winding its workers and children down, then the window, then the tray.
  commands.reset();
  main->model.reset();
  main.reset();
  client.tray.reset();
  return 0;
}

}  // namespace tandor::tray
