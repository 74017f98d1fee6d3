#include "platform/x11/connection.hpp"

#include <cstdlib>
#include <mutex>

#include "platform/x11/display_loss.hpp"

// Last, for XESetError and xError; its min and max macros would break the standard headers.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace tandor::x11 {
namespace {

// Lives in the connection's own extension data, so Xlib frees it with the connection.
struct TrapSlot {
  int error_code;
};

int release_slot(XExtData* data) {
  std::free(data->private_data);
  return 0;
}

TrapSlot* slot_of(::Display* display) {
  XEDataObject object;
  object.display = display;
  for (XExtData* data = *XEHeadOfExtensionList(object); data != nullptr; data = data->next) {
    if (data->free_private == release_slot) return reinterpret_cast<TrapSlot*>(data->private_data);
  }
  return nullptr;
}

// Xlib hands an error to the connection's extensions before any process-wide handler whenever
// it meets the error while waiting for a reply, as every trap does at its end.
int trap_error(::Display* display, xError* error, XExtCodes*, int* ret_code) {
  TrapSlot* slot = slot_of(display);
  if (slot == nullptr) return False;
  slot->error_code = error->errorCode;
  *ret_code = 0;
  return True;
}

// Errors read outside a reply wait, on any connection in the process (GStreamer's too), would
// otherwise meet Xlib's default handler, which ends the process.
int note_stray_error(::Display* display, XErrorEvent* event) {
  if (TrapSlot* slot = slot_of(display)) slot->error_code = event->error_code;
  return 0;
}

bool attach_trap(::Display* display) {
  XExtCodes* codes = XAddExtension(display);
  auto* data = static_cast<XExtData*>(std::calloc(1, sizeof(XExtData)));
  auto* slot = static_cast<TrapSlot*>(std::calloc(1, sizeof(TrapSlot)));
  if (codes == nullptr || data == nullptr || slot == nullptr) {
    std::free(data);
    std::free(slot);
    return false;
  }
  data->number = codes->extension;
  data->free_private = release_slot;
  data->private_data = reinterpret_cast<XPointer>(slot);
  XEDataObject object;
  object.display = display;
  XAddToExtensionList(XEHeadOfExtensionList(object), data);
  XESetError(display, codes->extension, trap_error);
  return true;
}

}  // namespace

Result<Connection> Connection::open(const std::string& display_name) {
  static std::once_flag handler_installed;
  std::call_once(handler_installed, [] { XSetErrorHandler(note_stray_error); });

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
  guard_against_loss(display);
  if (!attach_trap(display)) {
    XCloseDisplay(display);
    return fail("could not set up the X connection to " + shown);
  }
  return Connection(display);
}

WindowId Connection::root() const { return DefaultRootWindow(display()); }

void Connection::Closer::operator()(_XDisplay* d) const { XCloseDisplay(d); }

// Syncing on both sides ties a recorded error to the requests in between.
int trapped_error_code(_XDisplay* display, const std::function<void()>& request) {
  TrapSlot* slot = slot_of(display);
  XSync(display, False);
  if (slot != nullptr) slot->error_code = 0;
  request();
  XSync(display, False);
  return slot != nullptr ? slot->error_code : 0;
}

}  // namespace tandor::x11
