// The Qt window turns Qt's events into the window's: pointer presses and releases, keys by name,
// activation, and a refused close.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include "platform/ui/native_window.hpp"

namespace tandor::ui::test {
namespace {

void send_mouse(NativeWindow& w, QEvent::Type type, QPointF at) {
  QMouseEvent event(type, at, w.mapToGlobal(at), Qt::LeftButton, type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &event);
}

TEST(NativeWindow, QtInputReachesTheViewsListeners) {
  ManualClock clock;
  int clicks = 0;
  std::vector<std::string> keys;
  FocusHandle focus;
  NativeWindow window(clock, [&](Window& w) {
    w.on_key_down(Phase::Capture, [&keys](KeyEvent& e, Window&) { keys.push_back(e.key); });
    return div().size_full().child(div().id("button").size(40).track_focus(focus).on_click([&clicks](MouseEvent&, Window&) { ++clicks; }));
  }, {200, 100});
  EXPECT_TRUE(window.flags().testFlag(Qt::FramelessWindowHint));
  window.ui().render();

  send_mouse(window, QEvent::MouseButtonPress, {20, 20});
  send_mouse(window, QEvent::MouseButtonRelease, {20, 20});
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(window.ui().is_focused(focus));

  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
  QCoreApplication::sendEvent(&window, &tab);
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
  QCoreApplication::sendEvent(&window, &letter);
  EXPECT_EQ(keys, (std::vector<std::string>{"tab", "q"}));

  QEvent deactivate(QEvent::WindowDeactivate);
  QCoreApplication::sendEvent(&window, &deactivate);
  EXPECT_FALSE(window.ui().active());

  window.ui().set_should_close([](Window&) { return false; });
  QCloseEvent close;
  QCoreApplication::sendEvent(&window, &close);
  EXPECT_FALSE(close.isAccepted());
}

}  // namespace
}  // namespace tandor::ui::test
