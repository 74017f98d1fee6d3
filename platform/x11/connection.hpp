#pragma once
// One Xlib connection. Every thread that talks to X opens its own. Errors are trapped per
// request on the connection itself, so a window that vanishes mid-query is just skipped, and
// neither another thread's errors nor a library swapping Xlib's process-wide handler can move
// them; a broken connection is recorded (display_loss.hpp) rather than ending the process.

#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"

// Xlib is kept out of this header: its macros (Status, None, Bool) collide with ours.
struct _XDisplay;

namespace tandor::x11 {

using WindowId = unsigned long;  // an X11 window id (XID)

// Runs `request` on `display` (one that Connection::open made) and waits for the server: the
// code of the X error it raised, 0 for none.
int trapped_error_code(_XDisplay* display, const std::function<void()>& request);

class Connection {
 public:
  // Opens `display_name`, or $DISPLAY when empty.
  static Result<Connection> open(const std::string& display_name = {});

  _XDisplay* display() const { return display_.get(); }
  WindowId root() const;

  // Runs `request` and waits for the server; false when it raised an X error.
  template <class Request>
  bool checked(Request&& request) const {
    return trapped_error_code(display(), std::forward<Request>(request)) == 0;
  }

 private:
  struct Closer {
    void operator()(_XDisplay* d) const;
  };
  explicit Connection(_XDisplay* display) : display_(display) {}

  std::unique_ptr<_XDisplay, Closer> display_;
};

}  // namespace tandor::x11
