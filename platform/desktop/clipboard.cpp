/*
 * Converts between Qt strings and UTF-8 at the clipboard; a missing data object and contents
 * without text both read as an empty string.
 */
#include "platform/desktop/clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tandor::platform {

std::string clipboard_text() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr || !data->hasText()) return {};
  return data->text().toStdString();
}

void set_clipboard_text(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

}  // namespace tandor::platform
