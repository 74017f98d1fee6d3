/*
 * Polls the command queue from a timer and applies each command to the model and the window. A
 * false result passes from the command through the drain to the timer, which then stops; a model
 * that is gone stops it as well.
 */
#include "tray/src/main/tray_commands.hpp"

#include "tray/src/client/model_ops.hpp"
#include "tray/src/main/main_window.hpp"

namespace tandor::tray {

bool apply_tray_command(TrayCommand command, Tandor& model, ui::NativeWindow& window) {
  if (command == TrayCommand::Quit) {
    // Hidden first, so the window is gone at once while the shutdown runs.
    window.hide();
    model.hooks.request_quit();
    return false;
  }
  const Screen before = model.screen;
  if (command == TrayCommand::Settings) {
    // Done while the model still says Share, since the next line overwrites the screen this test
    // depends on.
    if (model.screen == Screen::Share) stop_picker(model);
    model.screen = Screen::Settings;
  }
  model.aura_generation += 1;
  window.ui().request_redraw();
  show_main_window(window);
  // Settings chosen while already on Settings leaves the screen equal to `before`, so no click is
  // made.
  if (model.screen != before && window.ui().active() && model.root_focus) model.hooks.click(0);
  return true;
}

bool drain_tray_commands(TrayCommandChannel& commands, Tandor& model, ui::NativeWindow& window) {
  while (auto command = commands.try_receive())
    if (!apply_tray_command(*command, model, window)) return false;
  return true;
}

TrayCommandTask::TrayCommandTask(std::shared_ptr<TrayCommandChannel> commands, std::weak_ptr<Tandor> model,
                                 ui::NativeWindow& window)
    : commands_(std::move(commands)), model_(std::move(model)), window_(window) {
  timer_.setInterval(static_cast<int>(kTrayCommandPeriod.count()));
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    // Keeps the model alive for the whole drain, even if its last other owner lets go meanwhile.
    auto model = model_.lock();
    if (!model || !drain_tray_commands(*commands_, *model, window_)) timer_.stop();
  });
  timer_.start();
}

}  // namespace tandor::tray
