#pragma once
// The UI thread's side of the tray: every 200 ms it takes the commands the tray menu and second
// starts sent and carries them out on the main window.

#include <QTimer>
#include <chrono>
#include <memory>

#include "platform/ui/native_window.hpp"
#include "tray/src/client/tandor.hpp"
#include "tray/src/main/client_handle.hpp"

namespace tandor::tray {

inline constexpr std::chrono::milliseconds kTrayCommandPeriod{200};

// Carries out one command. False once the application was asked to quit: later commands are left.
bool apply_tray_command(TrayCommand command, Tandor& model, ui::NativeWindow& window);

// Takes everything queued, in order, and carries it out; false after a Quit.
bool drain_tray_commands(TrayCommandChannel& commands, Tandor& model, ui::NativeWindow& window);

// Runs the drain on a timer of the UI thread until a Quit or until the model is gone.
class TrayCommandTask {
 public:
  TrayCommandTask(std::shared_ptr<TrayCommandChannel> commands, std::weak_ptr<Tandor> model, ui::NativeWindow& window);

 private:
  std::shared_ptr<TrayCommandChannel> commands_;
  std::weak_ptr<Tandor> model_;
  ui::NativeWindow& window_;
  QTimer timer_;
};

}  // namespace tandor::tray
