// The Qt-backed pieces on the offscreen platform, the way the client's tests run: the clipboard,
// and the tray, which has no notification area there.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPixmap>

#include "platform/desktop/clipboard.hpp"
#include "platform/desktop/tray.hpp"

namespace {

using tandor::platform::clipboard_text;
using tandor::platform::set_clipboard_text;

TEST(Clipboard, TextRoundTripsAsUtf8) {
  for (const std::string text : {"ABC-234", "Código: ñ 👍", "two\nlines", ""}) {
    set_clipboard_text(text);
    EXPECT_EQ(clipboard_text(), text);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text);
  }
}

TEST(Clipboard, NothingTextualReadsAsEmpty) {
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(Qt::blue);
  QGuiApplication::clipboard()->setImage(image);
  EXPECT_EQ(clipboard_text(), "");
  QGuiApplication::clipboard()->clear();
  EXPECT_EQ(clipboard_text(), "");
}

TEST(Tray, OffscreenHasNoTray) {
  QPixmap pixels(16, 16);
  pixels.fill(Qt::red);
  bool called = false;
  auto tray = tandor::platform::Tray::create(QIcon(pixels), "tandor", {"Open Tandor", "Settings", "Quit"},
                                             [&](tandor::platform::TrayCommand) { called = true; });
  ASSERT_FALSE(tray.has_value());
  EXPECT_EQ(tray.error().message(), "no tray");
  EXPECT_FALSE(called);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // No session bus, so no desktop can offer a tray over D-Bus either.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
