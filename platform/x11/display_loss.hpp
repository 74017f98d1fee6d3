#pragma once
// A broken X connection. Xlib's default answer ends the process from whichever thread noticed,
// with no error line and with queued diagnostics lost. A guarded connection records the loss and
// goes inert instead (Xlib fails every later call on it at once), so the command that needs the
// display can end on its own thread with its error.

#include <cstdint>
#include <functional>
#include <optional>

#include "common/error.hpp"

struct _XDisplay;

namespace tandor::x11 {

// Makes a broken `display` be recorded rather than end the process.
void guard_against_loss(_XDisplay* display);

// The first connection this process lost: "lost the connection to the X display :N".
std::optional<Error> display_loss();

// Calls `notify` once with the loss, on the thread that saw it, or at once when it already
// happened. `notify` must not block. Dropping the watch cancels it.
class DisplayLossWatch {
 public:
  explicit DisplayLossWatch(std::function<void(const Error&)> notify);
  ~DisplayLossWatch();
  DisplayLossWatch(const DisplayLossWatch&) = delete;
  DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

 private:
  std::uint64_t id_ = 0;
};

}  // namespace tandor::x11
