// The Qt window turns Qt's events into the window's: pointer presses and releases, keys by name,
// activation, and a refused close; and what it puts on screen is the window's picture.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <gtest/gtest.h>

#include "platform/ui/native_window.hpp"

namespace tandor::ui::test {
namespace {

// Sends hand-built Qt events to a real native window and checks what its view's listeners and
// window state make of them, then compares the screen with the window's own picture. The input
// test delivers events directly and never shows the window. The picture test shows it and must run
// Qt's event loop through `run_until` before each comparison, as exposure and new frames arrive
// there.
void send_mouse(NativeWindow& w, QEvent::Type type, QPointF at) {
  // Qt's `buttons` value is the state after the event, so a release of the only held button
  // carries none.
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
  // Lays out the button and registers the listeners; without a rendered frame the events below
  // would have nothing to hit.
  window.ui().render();

  send_mouse(window, QEvent::MouseButtonPress, {20, 20});
  send_mouse(window, QEvent::MouseButtonRelease, {20, 20});
  EXPECT_EQ(clicks, 1);
  // The press also moved focus to the button, with no explicit call to focus it.
  EXPECT_TRUE(window.ui().is_focused(focus));

  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
  QCoreApplication::sendEvent(&window, &tab);
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
  QCoreApplication::sendEvent(&window, &letter);
  // Qt reports Shift+Tab as its own key, Backtab, but listeners get "tab" for it.
  EXPECT_EQ(keys, (std::vector<std::string>{"tab", "q"}));

  QEvent deactivate(QEvent::WindowDeactivate);
  QCoreApplication::sendEvent(&window, &deactivate);
  EXPECT_FALSE(window.ui().active());

  window.ui().set_should_close([](Window&) { return false; });
  QCloseEvent close;
  QCoreApplication::sendEvent(&window, &close);
  // A `QCloseEvent` starts out accepted, so this shows that the window actively refused it.
  EXPECT_FALSE(close.isAccepted());
}

// Runs Qt's loop until `done` or a second has passed.
template <class Done>
bool run_until(Done done) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // Asks once more after the loop, so a condition met during the last pass still counts; false
  // means the time ran out.
  return done();
}

TEST(NativeWindow, WhatItShowsIsTheWindowsPictureAfterWholeAndPartialFrames) {
  ManualClock clock;
  // At -1 the first frame has no lit box. Later steps darken the previous box and light the next,
  // so only a small part of the picture changes.
  int lit = -1;  // which of the small boxes is lit
  NativeWindow window(clock, [&](Window&) {
    auto row = div().size_full().flex_row().bg(Color::rgb(0x203040));
    for (int i = 0; i < 4; ++i) row.child(div().size(30).bg(Color::rgb(i == lit ? 0xffcc00 : 0x405060)));
    return row;
  }, {200, 100});
  window.show();
  ASSERT_TRUE(run_until([&] { return window.isExposed() && window.ui().frames_prepared() > 0; }));
  auto on_screen = [&] {
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  // Both images are converted to one format, so that `QImage` equality compares colours and not
  // storage.
  auto picture = [&] { return window.ui().picture().convertToFormat(QImage::Format_RGB32); };
  EXPECT_EQ(on_screen(), picture()) << "the first frame, shown on exposure";
  for (int step = 0; step < 4; ++step) {
    lit = step;
    // The count is read before the redraw is requested, so the wait below cannot be satisfied by
    // an earlier frame.
    const auto frames = window.ui().frames_prepared();
    window.ui().request_redraw();
    ASSERT_TRUE(run_until([&] { return window.ui().frames_prepared() > frames; }));
    EXPECT_EQ(on_screen(), picture()) << "after lighting box " << step;
  }
}

}  // namespace
}  // namespace tandor::ui::test
