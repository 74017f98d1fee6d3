#include "platform/x11/connection.hpp"

#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

namespace tandor::x11 {
namespace {

// Errors arrive on the thread that waits for the reply, so a thread-local slot is enough.
thread_local int t_error_code = 0;

int record_error(::Display*, XErrorEvent* event) {
  t_error_code = event->error_code;
  return 0;
}

}  // namespace

Result<Connection> Connection::open(const std::string& display_name) {
  static std::once_flag handler_installed;
  std::call_once(handler_installed, [] { XSetErrorHandler(record_error); });

  std::string shown = display_name;
  if (shown.empty()) {
    const char* env = std::getenv("DISPLAY");
    shown = env != nullptr ? env : "";
  }
  ::Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) {
    return fail(shown.empty() ? std::string("could not open the X display: DISPLAY is not set")
                              : "could not open the X display " + shown);
  }
  return Connection(display);
}

WindowId Connection::root() const { return DefaultRootWindow(display()); }

void Connection::Closer::operator()(_XDisplay* d) const { XCloseDisplay(d); }

// Syncing on both sides ties a recorded error to the requests in between.
void Connection::begin_trap() const {
  XSync(display(), False);
  t_error_code = 0;
}

bool Connection::end_trap() const {
  XSync(display(), False);
  return t_error_code == 0;
}

}  // namespace tandor::x11
