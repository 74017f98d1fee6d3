#pragma once
// The desktop clipboard as plain text, through Qt (UI thread only, with the QGuiApplication alive).

#include <string>

namespace tandor::platform {

// The clipboard's text as UTF-8; empty when it holds no text.
std::string clipboard_text();

// Replaces the clipboard's contents with one plain-text entry.
void set_clipboard_text(const std::string& text);

}  // namespace tandor::platform
