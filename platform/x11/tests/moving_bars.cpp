/*
 * Paints from a background thread that opens an X connection of its own. The destructor clears
 * running_, which the loop checks once a frame, and then joins, so it can wait about one period.
 */
#include "platform/x11/tests/moving_bars.hpp"

#include <X11/Xlib.h>

namespace tandor::x11::testing {

MovingBars::MovingBars(const std::string& display, unsigned long window, int width, int height,
                       std::chrono::milliseconds period, int speed) {
  thread_ = std::thread([this, display, window, width, height, period, speed] {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return;
    GC gc = XCreateGC(dpy, window, 0, nullptr);
    auto next = std::chrono::steady_clock::now();
    for (int frame = 0; running_; ++frame) {
      XSetForeground(dpy, gc, 0x203040);
      XFillRectangle(dpy, window, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
      for (int bar = 0; bar < 8; ++bar) {
        XSetForeground(dpy, gc, 0x101010u * static_cast<unsigned>(bar + 4) + static_cast<unsigned>(frame % 200));
        // Bar 0 moves 3 * speed pixels a frame and bar 7 moves 10 * speed, wrapping at width.
        XFillRectangle(dpy, window, gc, (frame * (bar + 3) * speed + bar * 160) % width, bar * height / 8, 120,
                       static_cast<unsigned>(height / 8));
      }
      XFlush(dpy);
      // Counts from the planned time, so one late frame does not delay the rest.
      next += period;
      std::this_thread::sleep_until(next);
    }
    XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
  });
}

MovingBars::~MovingBars() {
  running_ = false;
  thread_.join();
}

}  // namespace tandor::x11::testing
