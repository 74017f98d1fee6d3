/*
 * Opens its own X connection and uses it for two kinds of work: queries that return what the
 * server holds for a window, and input events built by hand and sent with XSendEvent. The senders
 * finish with XSync, so the server has processed the request when they return, but the receiving
 * client may not have reacted yet. Tests bridge that gap with wait_until. window_of supplies the
 * window id that the other calls take.
 */
#pragma once
// Test support: looking at and poking the viewer window from a second X client, as a person or
// a window manager would.

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/src/viewer/window/playback_window.hpp"
#include "platform/x11/connection.hpp"

// Xlib last: its macros (Status, None, Bool) would otherwise rewrite the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace tandor::engine::viewer::testing {

using namespace std::chrono_literals;

// Calls done on the caller's thread about every 10 ms until it returns true or the limit has
// passed.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more check after the deadline, so a condition that came true during the last sleep still
  // counts.
  return done();
}

// A second client on the same server that looks at the viewer window from outside.
class Observer {
 public:
  explicit Observer(const std::string& display) : connection_(*x11::Connection::open(display)) {}

  Display* d() const { return connection_.display(); }

  // For a window that is gone the server answers with BadWindow, which Xlib's default handler
  // turns into process exit. Running the request inside checked makes the outcome a plain bool.
  bool exists(Window w) const {
    XWindowAttributes a{};
    return connection_.checked([&] { XGetWindowAttributes(d(), w, &a); });
  }
  int map_state(Window w) const {
    XWindowAttributes a{};
    // -1 lies outside the X map states (0 to 2), so a missing window cannot be mistaken for an
    // unmapped one.
    if (!connection_.checked([&] { XGetWindowAttributes(d(), w, &a); })) return -1;
    return a.map_state;
  }
  std::array<int, 4> geometry(Window w) const {
    XWindowAttributes a{};
    XGetWindowAttributes(d(), w, &a);
    int x = 0;
    int y = 0;
    Window child = 0;
    // The x and y in the attributes are relative to the parent, which may be a frame made by the
    // window manager. Translating the window's own origin gives its position on the root window.
    XTranslateCoordinates(d(), w, DefaultRootWindow(d()), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }
  std::array<int, 3> pixel(Window w, int x, int y) const {
    XImage* image = XGetImage(d(), w, x, y, 1, 1, AllPlanes, ZPixmap);
    // No real channel value is negative, so -1 marks a failed read.
    if (image == nullptr) return {-1, -1, -1};
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // Unpacks a pixel with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x336699
    // becomes {51, 102, 153}. Other visual layouts would need different shifts.
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
  }
  std::vector<unsigned char> property(Window w, const char* name, Atom type) const {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> bytes;
    // The length counts 32-bit units, so at most 4096 bytes of property data are fetched. A
    // missing property, or one of another type, yields no items and so an empty result.
    if (XGetWindowProperty(d(), w, XInternAtom(d(), name, False), 0, 1024, False, type, &actual, &format, &items,
                           &after, &data) == Success &&
        data != nullptr) {
      // Xlib returns format 32 items as C longs, which take 8 bytes on 64-bit Linux: three items
      // are then 24 bytes to copy, not 12.
      const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      bytes.assign(data, data + items * unit);
    }
    if (data != nullptr) XFree(data);
    return bytes;
  }
  // Meaningful for format 32 properties only, since just those come back from property() laid out
  // as longs.
  std::vector<long> longs(Window w, const char* name, Atom type) const {
    auto bytes = property(w, name, type);
    std::vector<long> values(bytes.size() / sizeof(long));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(long));
    return values;
  }
  bool has_state(Window w, const char* state) const {
    const long wanted = static_cast<long>(XInternAtom(d(), state, False));
    // The property is a list of atoms, as a window can be in several states at once, so the whole
    // list is searched.
    for (long value : longs(w, "_NET_WM_STATE", XA_ATOM)) {
      if (value == wanted) return true;
    }
    return false;
  }
  void send_delete(Window w) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(d(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window,
    // whatever events that client selected. This is how window managers deliver a close request.
    XSendEvent(d(), w, False, NoEventMask, &event);
    XSync(d(), False);
  }
  void send_key(Window w, KeySym symbol, bool press) const {
    XEvent event{};
    event.xkey.type = press ? KeyPress : KeyRelease;
    event.xkey.display = d();
    event.xkey.window = w;
    event.xkey.root = DefaultRootWindow(d());
    // Keycodes depend on the server's keyboard map, so the symbol is looked up each time. The
    // modifier state stays zero, so a shifted symbol arrives as its plain key.
    event.xkey.keycode = XKeysymToKeycode(d(), symbol);
    event.xkey.same_screen = True;
    // With a mask, the event reaches only clients that selected this kind of input on the window.
    XSendEvent(d(), w, False, press ? KeyPressMask : KeyReleaseMask, &event);
    XSync(d(), False);
  }
  void click(Window w, int x, int y) const {
    button(w, x, y, ButtonPress);
    button(w, x, y, ButtonRelease);
  }
  // The button goes down at (x, y) and stays down.
  void press(Window w, int x, int y) const { button(w, x, y, ButtonPress); }
  // One ButtonPress or ButtonRelease of the first button at (x, y).
  void button(Window w, int x, int y, int type) const {
    XEvent event{};
    event.xbutton.type = type;
    event.xbutton.display = d();
    event.xbutton.window = w;
    event.xbutton.root = DefaultRootWindow(d());
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    XSendEvent(d(), w, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    XSync(d(), False);
  }
  // A press at (x, y) inside the window, dragged by (dx, dy) and released.
  void drag(Window w, int x, int y, int dx, int dy) const {
    // Drag handling needs positions on the root window, because window-relative ones shift when
    // the window itself moves. The origin is read once, before the press.
    const auto [left, top, width, height] = geometry(w);
    (void)width;
    (void)height;
    XEvent event{};
    event.xbutton.type = ButtonPress;
    event.xbutton.window = w;
    event.xbutton.root = DefaultRootWindow(d());
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.x_root = left + x;
    event.xbutton.y_root = top + y;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    XSendEvent(d(), w, False, ButtonPressMask, &event);
    // Two moves, to half and then to the full distance. Multiplying before dividing keeps the end
    // exact: for dx = 15 the offsets are 7 and 15.
    for (int step = 1; step <= 2; ++step) {
      XEvent motion{};
      motion.xmotion.type = MotionNotify;
      motion.xmotion.window = w;
      motion.xmotion.root = DefaultRootWindow(d());
      motion.xmotion.x_root = left + x + dx * step / 2;
      motion.xmotion.y_root = top + y + dy * step / 2;
      motion.xmotion.state = Button1Mask;
      motion.xmotion.same_screen = True;
      XSendEvent(d(), w, False, PointerMotionMask, &motion);
      XSync(d(), False);
      // Gives the window time to act on one step before the next arrives.
      std::this_thread::sleep_for(30ms);
    }
    // The press event is reused with a new type, so the release carries the coordinates of the
    // press.
    event.xbutton.type = ButtonRelease;
    XSendEvent(d(), w, False, ButtonReleaseMask, &event);
    XSync(d(), False);
  }
  std::array<int, 2> size(Window w) const {
    XWindowAttributes a{};
    XGetWindowAttributes(d(), w, &a);
    return {a.width, a.height};
  }
  // Fills in window-relative coordinates and no button state, the reverse of the moves in drag(),
  // which carry root coordinates and a held button.
  void move_pointer(Window w, int x, int y) const {
    XEvent motion{};
    motion.xmotion.type = MotionNotify;
    motion.xmotion.window = w;
    motion.xmotion.root = DefaultRootWindow(d());
    motion.xmotion.x = x;
    motion.xmotion.y = y;
    motion.xmotion.same_screen = True;
    XSendEvent(d(), w, False, PointerMotionMask, &motion);
    XSync(d(), False);
  }
  void destroy(Window w) const {
    // X lets one client destroy another's window, so the viewer loses its window without having
    // asked for it.
    XDestroyWindow(d(), w);
    XSync(d(), False);
  }
  void tap_key(Window w, KeySym symbol) const {
    send_key(w, symbol, true);
    send_key(w, symbol, false);
  }

 private:
  x11::Connection connection_;
};

// Takes the record's mutex because the record is shared with the window's own side, and returns a
// copy of the id. Zero, which X uses for no window, means none is recorded.
inline Window window_of(const PlaybackWindow& window) {
  auto& record = *window.handles().window_record;
  std::lock_guard lock(record.mutex);
  return record.window.value_or(0);
}

}  // namespace tandor::engine::viewer::testing
