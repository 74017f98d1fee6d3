/*
 * Redraws a window from a thread with its own X connection: a plain background, then eight bars,
 * each moving at its own speed. The destructor ends the loop and waits for it.
 */
#include "bench/moving_bars.hpp"

#include <chrono>

#include <X11/Xlib.h>

MovingBars::MovingBars(const std::string& display, unsigned long window, int width, int height) {
  thread_ = std::thread([this, display, window, width, height] {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return;
    GC gc = XCreateGC(dpy, window, 0, nullptr);
    for (int frame = 0; running_; ++frame) {
      XSetForeground(dpy, gc, 0x203040);
      XFillRectangle(dpy, window, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
      for (int bar = 0; bar < 8; ++bar) {
        XSetForeground(dpy, gc, 0x101010u * static_cast<unsigned>(bar + 4) + static_cast<unsigned>(frame % 200));
        // Lower bars move faster and wrap at the right edge: in a 640 wide window, bar 2 at frame
        // 100 starts at (500 + 320) % 640 = 180.
        XFillRectangle(dpy, window, gc, (frame * (bar + 3) + bar * 160) % width, bar * height / 8, 120,
                       static_cast<unsigned>(height / 8));
      }
      XFlush(dpy);
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
  });
}

MovingBars::~MovingBars() {
  // Must come before the join, which would otherwise wait forever.
  running_ = false;
  thread_.join();
}
