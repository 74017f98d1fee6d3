// GStreamer's X elements (ximagesrc, xvimagesink, ximagesink) open X connections of their own,
// and Xlib ends the whole process when one of those breaks, from the element's streaming thread.
// The program defines XOpenDisplay itself and exports it, so every connection in the process,
// the elements' too, opens through here and gets the loss guard before it is used.
#include "platform/x11/display_loss.hpp"

// Xlib after our headers: its macros (Status, None, Bool) would otherwise rewrite them.
#include <X11/Xlib.h>
#include <dlfcn.h>

extern "C" Display* XOpenDisplay(const char* display_name) {
  using Open = Display* (*)(const char*);
  static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "XOpenDisplay"));
  if (real == nullptr) return nullptr;
  Display* display = real(display_name);
  if (display != nullptr) tandor::x11::guard_against_loss(display);
  return display;
}
