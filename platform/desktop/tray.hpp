#pragma once
// The notification-area icon and its menu (open, settings, quit), on Qt's UI thread, which Qt
// requires. Where the desktop has no notification area (a bare X server, the offscreen platform)
// there is no tray, and the client goes on without one.

#include <QIcon>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"

class QMenu;

namespace tandor::platform {

enum class TrayCommand : std::uint8_t { Open = 0, Settings = 1, Quit = 2 };

struct TrayMenuTexts {
  std::string open;
  std::string settings;
  std::string quit;
};

class Tray {
 public:
  // Shows the icon. Fails with "no tray" where the desktop has none. A left click on the icon
  // sends Open; the menu's entries send their commands; both call `on_command` on the UI thread.
  static Result<std::unique_ptr<Tray>> create(const QIcon& icon, const std::string& tooltip, const TrayMenuTexts& texts,
                                              std::function<void(TrayCommand)> on_command);
  // Removes the icon.
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The next menu shows these texts (the language changed).
  void set_menu_texts(const TrayMenuTexts& texts);
  bool visible() const;
  QMenu& menu();

  struct Parts;

 private:
  explicit Tray(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace tandor::platform
