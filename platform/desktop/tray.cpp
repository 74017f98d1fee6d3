/*
 * Builds a tray icon whose menu and left click feed one command callback. The factory refuses
 * early without a notification area, then fills a heap-held bundle of menu, actions and icon,
 * wires the signals, shows the icon and hands the bundle to the object. Later text changes go
 * through the same helper as the first ones.
 */
#include "platform/desktop/tray.hpp"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

namespace tandor::platform {

struct Tray::Parts {
  // Declared before the icon so that it is destroyed after it: the icon keeps a plain pointer to
  // this menu and does not own it.
  QMenu menu;
  QAction* open = nullptr;
  QAction* settings = nullptr;
  QAction* quit = nullptr;
  QSystemTrayIcon icon;
};

namespace {

void apply_texts(Tray::Parts& parts, const TrayMenuTexts& texts) {
  parts.open->setText(QString::fromStdString(texts.open));
  parts.settings->setText(QString::fromStdString(texts.settings));
  parts.quit->setText(QString::fromStdString(texts.quit));
}

}  // namespace

Tray::Tray(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

Tray::~Tray() { parts_->icon.hide(); }

Result<std::unique_ptr<Tray>> Tray::create(const QIcon& icon, const std::string& tooltip, const TrayMenuTexts& texts,
                                           std::function<void(TrayCommand)> on_command) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return fail("no tray");
  auto parts = std::make_unique<Parts>();
  // Each closure holds its own copy of the callback, so the connections stay valid after this
  // function returns.
  auto send = [on_command](TrayCommand command) { return [on_command, command] { on_command(command); }; };
  // Entries start blank; apply_texts needs all three actions to exist before it runs.
  parts->open = parts->menu.addAction(QString());
  parts->settings = parts->menu.addAction(QString());
  parts->menu.addSeparator();
  parts->quit = parts->menu.addAction(QString());
  apply_texts(*parts, texts);
  QObject::connect(parts->open, &QAction::triggered, send(TrayCommand::Open));
  QObject::connect(parts->settings, &QAction::triggered, send(TrayCommand::Settings));
  QObject::connect(parts->quit, &QAction::triggered, send(TrayCommand::Quit));
  // A left click opens the window; double and middle clicks do nothing, the menu is Qt's own.
  QObject::connect(&parts->icon, &QSystemTrayIcon::activated, [open = send(TrayCommand::Open)](auto reason) {
    if (reason == QSystemTrayIcon::Trigger) open();
  });
  parts->icon.setIcon(icon);
  parts->icon.setToolTip(QString::fromStdString(tooltip));
  parts->icon.setContextMenu(&parts->menu);
  parts->icon.show();
  return std::unique_ptr<Tray>(new Tray(std::move(parts)));
}

void Tray::set_menu_texts(const TrayMenuTexts& texts) { apply_texts(*parts_, texts); }

bool Tray::visible() const { return parts_->icon.isVisible(); }

QMenu& Tray::menu() { return parts_->menu; }

}  // namespace tandor::platform
