#pragma once
// One Xlib connection. Every thread that talks to X opens its own; errors are recorded on the
// connection instead of ending the process, so a window that vanishes mid-query is just skipped.

#include <memory>
#include <string>

#include "common/error.hpp"

// Xlib is kept out of this header: its macros (Status, None, Bool) collide with ours.
struct _XDisplay;

namespace tandor::x11 {

using WindowId = unsigned long;  // an X11 window id (XID)

class Connection {
 public:
  // Opens `display_name`, or $DISPLAY when empty.
  static Result<Connection> open(const std::string& display_name = {});

  _XDisplay* display() const { return display_.get(); }
  WindowId root() const;

  // Runs `request` and waits for the server; false when it raised an X error.
  template <class Request>
  bool checked(Request&& request) const {
    begin_trap();
    request();
    return end_trap();
  }

 private:
  struct Closer {
    void operator()(_XDisplay* d) const;
  };
  explicit Connection(_XDisplay* display) : display_(display) {}
  void begin_trap() const;
  bool end_trap() const;

  std::unique_ptr<_XDisplay, Closer> display_;
};

}  // namespace tandor::x11
