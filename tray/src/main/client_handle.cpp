/*
 * Links the tray menu and the UI thread in both directions. Commands chosen in the menu go into a
 * mutex-guarded queue, to be taken out one at a time; the model's language goes the other way as a
 * byte under its own mutex, read when the menu opens. The tray's callbacks hold shared pointers to
 * both, so neither can disappear under them.
 */
#include "tray/src/main/client_handle.hpp"

#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include "tray/src/client/tandor.hpp"
#include "tray/src/i18n/ui_strings.hpp"

namespace tandor::tray {
namespace {

// Drawn here rather than loaded: the program carries no resource files.
QIcon tray_icon() {
  QPixmap pixels(32, 32);
  pixels.fill(Qt::transparent);
  QPainter p(&pixels);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0xFF, 0x5A, 0x1F));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
  p.setPen(QColor(0xE6, 0xE0, 0xD1));
  QFont font("DejaVu Sans Condensed");
  // Sized in pixels, so the letter keeps its proportion to the 32-pixel square whatever the
  // screen's DPI.
  font.setPixelSize(20);
  font.setBold(true);
  p.setFont(font);
  p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, "T");
  return QIcon(pixels);
}

}  // namespace

void set_tray_language(TrayShared& shared, std::uint8_t language) {
  std::lock_guard lock(shared.mutex);
  shared.language = language;
}

std::uint8_t tray_language(TrayShared& shared) {
  std::lock_guard lock(shared.mutex);
  return shared.language;
}

platform::TrayMenuTexts tray_menu_texts(std::uint8_t language) {
  const Language shown = language == 0 ? Language::English : Language::BrazilianPortuguese;
  return {std::string(ui_text(shown, UiText::TrayMenuOpen)), std::string(ui_text(shown, UiText::TrayMenuSettings)),
          std::string(ui_text(shown, UiText::TrayMenuQuit))};
}

void TrayCommandChannel::send(TrayCommand command) {
  std::lock_guard lock(mutex_);
  queue_.push_back(command);
}

// Oldest first, one per call. The lock is released between calls, so a command sent during a drain
// can still be picked up by it.
std::optional<TrayCommand> TrayCommandChannel::try_receive() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  TrayCommand command = queue_.front();
  queue_.pop_front();
  return command;
}

void sync_tray_language(ClientHandle& client, const Tandor& model) {
  // Without an icon no menu reads the byte, so it is left as it was.
  if (client.has_tray()) set_tray_language(*client.shared, static_cast<std::uint8_t>(model.language));
}

void start_tray(ClientHandle& client) {
  auto commands = client.commands;
  auto tray = platform::Tray::create(tray_icon(), "tandor", tray_menu_texts(tray_language(*client.shared)),
                                     [commands](TrayCommand command) { commands->send(command); });
  if (!tray) return;
  client.tray = std::move(*tray);
  platform::Tray* shown = client.tray.get();
  auto shared = client.shared;
  // The language is read as the menu opens, so a change made in Settings shows the next time.
  QObject::connect(&shown->menu(), &QMenu::aboutToShow,
                   [shown, shared] { shown->set_menu_texts(tray_menu_texts(tray_language(*shared))); });
}

}  // namespace tandor::tray
