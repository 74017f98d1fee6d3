#pragma once
// What start-up owns of the tray: the icon with its menu (on the UI thread, as Qt requires), the
// language its menu is drawn in, and the channel that brings its commands, and the show requests
// of second starts, to the UI thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/desktop/tray.hpp"

namespace tandor::tray {

using platform::TrayCommand;

// The menu's language: 0 English, anything else Brazilian Portuguese.
struct TrayShared {
  std::mutex mutex;
  std::uint8_t language = 0;
};

void set_tray_language(TrayShared& shared, std::uint8_t language);
std::uint8_t tray_language(TrayShared& shared);
platform::TrayMenuTexts tray_menu_texts(std::uint8_t language);

// Unbounded: a command is one byte and a person makes a few a second at most. Any thread may send;
// the UI thread receives without waiting.
class TrayCommandChannel {
 public:
  void send(TrayCommand command);
  std::optional<TrayCommand> try_receive();

 private:
  std::mutex mutex_;
  std::deque<TrayCommand> queue_;
};

struct ClientHandle {
  std::shared_ptr<TrayCommandChannel> commands = std::make_shared<TrayCommandChannel>();
  std::shared_ptr<TrayShared> shared = std::make_shared<TrayShared>();
  // Absent where the desktop has no notification area.
  std::unique_ptr<platform::Tray> tray;

  bool has_tray() const { return tray != nullptr; }
};

struct Tandor;

// Keeps the tray menu's language the model's; run whenever the model may have changed.
void sync_tray_language(ClientHandle& client, const Tandor& model);

// Shows the icon when the desktop has a notification area; its menu reads `shared` each time it
// opens. Nothing is reported when there is none.
void start_tray(ClientHandle& client);

}  // namespace tandor::tray
