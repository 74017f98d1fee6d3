/*
 * Joins a Qt raster window to the ui::Window it owns. Input handlers translate Qt events and pass
 * them straight on, while requests coming back arm two single-shot timers: `timer_` for wakeups
 * and `frame_timer_` for frames. A due frame goes through make_frame, which has prepare compute
 * the changed region in device pixels, turns that into logical pixels and gives it to paint.
 * exposeEvent takes the same two steps itself and paints the whole window. `prepared_` and
 * `waiting_for_exposure_` tell it whether a new frame must be prepared first.
 */
#include "platform/ui/native_window.hpp"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QExposeEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>
#include <chrono>
#include <cmath>

namespace tandor::ui {
namespace {

// Any button besides right and middle, a side button included, counts as left.
MouseButton to_button(Qt::MouseButton b) {
  if (b == Qt::RightButton) return MouseButton::Right;
  if (b == Qt::MiddleButton) return MouseButton::Middle;
  return MouseButton::Left;
}

// Filled by position: shift, control, alt, meta, so the order must follow the fields of Modifiers.
Modifiers to_modifiers(Qt::KeyboardModifiers m) {
  return {m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::ControlModifier), m.testFlag(Qt::AltModifier),
          m.testFlag(Qt::MetaModifier)};
}

Point to_point(const QPointF& p) { return {static_cast<float>(p.x()), static_cast<float>(p.y())}; }

Qt::CursorShape to_shape(Cursor c) {
  switch (c) {
    case Cursor::Arrow: return Qt::ArrowCursor;
    case Cursor::PointingHand: return Qt::PointingHandCursor;
    case Cursor::Grab: return Qt::OpenHandCursor;
    case Cursor::Grabbing: return Qt::ClosedHandCursor;
    case Cursor::Text: return Qt::IBeamCursor;
    case Cursor::Move: return Qt::SizeAllCursor;
  }
  return Qt::ArrowCursor;
}

}  // namespace

// Shift+Tab reaches Qt as Key_Backtab, so both codes give "tab" and the modifiers tell them apart.
std::string key_name(int key) {
  switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return "tab";
    case Qt::Key_Return:
    case Qt::Key_Enter: return "enter";
    case Qt::Key_Space: return "space";
    case Qt::Key_Escape: return "escape";
    case Qt::Key_Up: return "up";
    case Qt::Key_Down: return "down";
    case Qt::Key_Left: return "left";
    case Qt::Key_Right: return "right";
    case Qt::Key_Backspace: return "backspace";
    case Qt::Key_Delete: return "delete";
    case Qt::Key_Home: return "home";
    case Qt::Key_End: return "end";
    case Qt::Key_PageUp: return "pageup";
    case Qt::Key_PageDown: return "pagedown";
    default: break;
  }
  // Qt's letter codes are consecutive and the same with or without shift, so Key_C gives "c"
  // either way.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return std::string(1, static_cast<char>('0' + (key - Qt::Key_0)));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return "f" + std::to_string(key - Qt::Key_F1 + 1);
  return {};
}

std::chrono::nanoseconds refresh_interval_for(double hz) {
  // Written as a negated range so that NaN, which fails every comparison, also becomes 60. At 60
  // the interval is 16,666,666 ns.
  if (!(hz >= 20 && hz <= 1000)) hz = 60;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / hz));
}

NativeWindow::NativeWindow(const Clock& clock, RenderFn render, Size size) : clock_(clock) {
  setSurfaceType(QSurface::RasterSurface);
  setFlags(Qt::Window | Qt::FramelessWindowHint);
  resize(static_cast<int>(size.width), static_cast<int>(size.height));
  // The event handlers use `window_` without a check, so it has to exist before Qt delivers any
  // event. The timers are members, already built when the host is handed over here.
  window_ = std::make_unique<ui::Window>(*this, clock, std::move(render));
  window_->resize(size, static_cast<float>(devicePixelRatio()));
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    window_->run_timers();
    // A frame they asked for that is due already is made now, not on a wakeup of its own.
    if (frame_timer_.isActive() && frame_timer_.remainingTime() == 0) {
      frame_timer_.stop();
      make_frame();
    }
  });
  frame_timer_.setSingleShot(true);
  // Qt's default coarse timers may be off by 5 percent, which would show as uneven frames.
  frame_timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&frame_timer_, &QTimer::timeout, [this] { make_frame(); });
}

std::chrono::nanoseconds NativeWindow::refresh_interval() const {
  const QScreen* s = screen();
  // With no screen the rate is passed as 0, which falls outside the accepted range and gives the
  // 60 Hz interval.
  return refresh_interval_for(s ? s->refreshRate() : 0);
}

// Requests within one refresh make one frame.
void NativeWindow::request_update() {
  if (frame_timer_.isActive()) return;
  // At 60 Hz a request 5 ms after the last frame waits 11.67 ms, rounded up to 12 so the frame is
  // not early. After a longer idle time the wait is negative and becomes 0: the frame is made on
  // the next turn of the event loop.
  const auto due = last_frame_ + refresh_interval();
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
  frame_timer_.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count())));
}

void NativeWindow::make_frame() {
  if (!isExposed()) {
    // Minimised or hidden: nothing is drawn until it shows again.
    waiting_for_exposure_ = true;
    return;
  }
  const QRegion changed = prepare();
  // An empty region means no pixel changed, so the backing store is neither painted nor flushed.
  if (changed.isEmpty()) return;
  const qreal s = devicePixelRatio();
  QRegion logical;
  for (const QRect& r : changed) {
    // Rounded outwards so that a partly touched logical pixel is included. QRect's right and
    // bottom are inclusive, hence the +1 and -1: at scale 1.5, device columns 4 to 9 become
    // logical columns 2 to 6.
    logical += QRect(QPoint(static_cast<int>(std::floor(r.left() / s)), static_cast<int>(std::floor(r.top() / s))),
                     QPoint(static_cast<int>(std::ceil((r.right() + 1) / s)) - 1,
                            static_cast<int>(std::ceil((r.bottom() + 1) / s)) - 1));
  }
  paint(logical);
}

QRegion NativeWindow::prepare() {
  // Stamped before the work, so the refresh interval runs from the start of one frame to the start
  // of the next.
  last_frame_ = std::chrono::steady_clock::now();
  prepared_ = true;
  return window_->prepare_frame();
}

// Painted and shown at once: handing Qt an update would cost a timer of Qt's and another
// wakeup each frame.
void NativeWindow::paint(const QRegion& logical) {
  if (store_.size() != size()) store_.resize(size());
  store_.beginPaint(logical);
  // A raster surface is an image; a surface of any other kind gets its pixels through a painter.
  QPaintDevice* device = store_.paintDevice();
  const qreal s = devicePixelRatio();
  QRegion pixels;
  for (const QRect& r : logical) {
    pixels += QRect(static_cast<int>(r.x() * s), static_cast<int>(r.y() * s), static_cast<int>(std::ceil(r.width() * s)),
                    static_cast<int>(std::ceil(r.height() * s)));
  }
  if (device->devType() == QInternal::Image) {
    window_->present(*static_cast<QImage*>(device), pixels);
  } else {
    QImage picture = window_->picture();
    QPainter painter(device);
    painter.setClipRegion(logical);
    painter.drawImage(QPoint(0, 0), picture);
  }
  // The QPainter above has ended with its scope by now, as it must before endPaint, and flush may
  // only follow endPaint.
  store_.endPaint();
  store_.flush(logical);
}

void NativeWindow::wake_at(Clock::MonotonicTime due) {
  // Measured on `clock_`, the clock `due` belongs to, and rounded up so the timers do not run
  // early. There is one timer, so a later call replaces the earlier wakeup.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - clock_.monotonic_now());
  timer_.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count())));
}

void NativeWindow::minimise() { showMinimized(); }
// Qualified because this method hides QWindow's: a bare close() would call itself. The close event
// that follows still asks should_close in event().
void NativeWindow::close() { QWindow::close(); }
void NativeWindow::hide() { QWindow::hide(); }
void NativeWindow::start_move() { startSystemMove(); }
void NativeWindow::set_cursor(Cursor cursor) { setCursor(QCursor(to_shape(cursor))); }

void NativeWindow::exposeEvent(QExposeEvent*) {
  // Qt also sends this event when the window stops being exposed.
  if (!isExposed()) return;
  // Qt shows a window before any frame was made for it, and nothing was made while it was hidden.
  if (!prepared_ || waiting_for_exposure_) {
    waiting_for_exposure_ = false;
    // The returned region can be dropped, since the whole window is painted below.
    prepare();
  }
  // What the window system lost while the window was covered or hidden is shown again whole.
  paint(QRegion(QRect(QPoint(0, 0), size())));
}

void NativeWindow::resizeEvent(QResizeEvent*) {
  // The last frame was made for the old size, so the next expose must prepare another unless
  // make_frame has done so by then.
  prepared_ = false;
  window_->resize({static_cast<float>(width()), static_cast<float>(height())}, static_cast<float>(devicePixelRatio()));
}

void NativeWindow::mouseMoveEvent(QMouseEvent* e) { window_->pointer_moved(to_point(e->position()), to_modifiers(e->modifiers())); }

void NativeWindow::mousePressEvent(QMouseEvent* e) {
  window_->mouse_pressed(to_point(e->position()), to_button(e->button()), to_modifiers(e->modifiers()));
}

void NativeWindow::mouseReleaseEvent(QMouseEvent* e) {
  window_->mouse_released(to_point(e->position()), to_button(e->button()), to_modifiers(e->modifiers()));
}

void NativeWindow::keyPressEvent(QKeyEvent* e) {
  KeyEvent ev;
  ev.key = key_name(e->key());
  ev.modifiers = to_modifiers(e->modifiers());
  ev.text = e->text().toStdString();
  // A key without a name still counts if it types something, such as ";". A bare Shift has neither
  // name nor text and is dropped.
  if (ev.key.empty() && ev.text.empty()) return;
  window_->key_pressed(std::move(ev));
}

void NativeWindow::wheelEvent(QWheelEvent* e) {
  // Pixel deltas are used as they are. Otherwise a wheel notch, 120 in Qt's units, scrolls 48
  // pixels; dividing as floating point keeps the finer steps of some wheels, so 30 gives 12.
  QPointF delta = e->pixelDelta().isNull() ? QPointF(e->angleDelta()) / 120.0 * 48.0 : QPointF(e->pixelDelta());
  window_->wheel(to_point(e->position()), to_point(delta));
}

bool NativeWindow::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::FocusIn:
    case QEvent::WindowActivate: window_->set_active(true); break;
    case QEvent::FocusOut:
    case QEvent::WindowDeactivate: window_->set_active(false); break;
    case QEvent::Leave: window_->pointer_left(); break;
    case QEvent::Close:
      // Ignoring the event keeps the window open, and returning here keeps QWindow from handling
      // the close.
      if (!window_->should_close()) {
        e->ignore();
        return true;
      }
      break;
    default: break;
  }
  return QWindow::event(e);
}

}  // namespace tandor::ui
