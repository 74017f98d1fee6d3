#pragma once
// The one frameless Qt window that shows a Window on screen: it makes a frame when one is asked
// for, at most once per refresh of its screen and never while nothing of it is on show, hands
// Qt only the region that changed, turns Qt's input into the window's events and carries out
// its requests.

#include <QBackingStore>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <memory>

#include "platform/ui/window.hpp"

namespace tandor::ui {

class NativeWindow final : public QWindow, public WindowHost {
 public:
  NativeWindow(const Clock& clock, RenderFn render, Size size);
  ui::Window& ui() { return *window_; }

  // WindowHost
  void request_update() override;
  void wake_at(Clock::MonotonicTime due) override;
  std::chrono::nanoseconds refresh_interval() const override;
  void minimise() override;
  void close() override;
  void hide() override;
  void start_move() override;
  void set_cursor(Cursor cursor) override;

 protected:
  void exposeEvent(QExposeEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void make_frame();
  QRegion prepare();
  void paint(const QRegion& logical);

  const Clock& clock_;
  std::unique_ptr<ui::Window> window_;
  QBackingStore store_{this};
  QTimer timer_;
  QTimer frame_timer_;
  std::chrono::steady_clock::time_point last_frame_{};
  bool prepared_ = false;
  bool waiting_for_exposure_ = false;
};

// The refresh interval for a screen reporting `hz`: 60 Hz where it reports nothing plausible.
std::chrono::nanoseconds refresh_interval_for(double hz);

// Qt's key codes as the window's key names ("tab", "enter", "a"); empty for keys it does not name.
std::string key_name(int qt_key);

}  // namespace tandor::ui
