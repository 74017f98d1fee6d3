/*
 * Plays a tray manager over an X connection of its own. The constructor takes the tray selection
 * with a small window and then announces that window on the root, so that programs already waiting
 * for a tray learn of it. Dock requests arrive later as client messages to the window, and
 * wait_for_dock_request picks them out of the event queue. Without a display, running() is false
 * and the wait returns 0 at once.
 */
#include "platform/desktop/tests/fake_tray_manager.hpp"

#include <poll.h>

#include <X11/Xlib.h>

namespace tandor::platform::testing {
namespace {

constexpr long kRequestDock = 0;

}  // namespace

struct FakeTrayManager::Impl {
  Display* display = nullptr;
  Window window = 0;
  Atom opcode = 0;
  bool owner = false;
};

FakeTrayManager::FakeTrayManager(const std::string& display) : impl_(std::make_unique<Impl>()) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  impl_->display = d;
  Window root = DefaultRootWindow(d);
  impl_->window = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  impl_->opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
  Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
  XSetSelectionOwner(d, selection, impl_->window, CurrentTime);
  // Read back, because XSetSelectionOwner does not report whether it took effect.
  impl_->owner = XGetSelectionOwner(d, selection) == impl_->window;

  XEvent announce{};
  announce.xclient.type = ClientMessage;
  announce.xclient.window = root;
  announce.xclient.message_type = XInternAtom(d, "MANAGER", False);
  announce.xclient.format = 32;
  announce.xclient.data.l[0] = CurrentTime;
  announce.xclient.data.l[1] = static_cast<long>(selection);
  announce.xclient.data.l[2] = static_cast<long>(impl_->window);
  XSendEvent(d, root, False, StructureNotifyMask, &announce);
  // Flushes the announcement and waits until the server has handled it.
  XSync(d, False);
}

FakeTrayManager::~FakeTrayManager() {
  if (impl_->display != nullptr) XCloseDisplay(impl_->display);
}

bool FakeTrayManager::running() const { return impl_->owner; }

unsigned long FakeTrayManager::wait_for_dock_request(std::chrono::milliseconds limit) {
  Display* d = impl_->display;
  if (d == nullptr) return 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Drained before polling: Xlib may already have read events into its own queue, where poll on
    // the socket would not see them.
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      // In a tray opcode message l[1] is the opcode and l[2] the window to dock; other events are
      // dropped.
      if (event.type == ClientMessage && event.xclient.message_type == impl_->opcode &&
          event.xclient.data.l[1] == kRequestDock) {
        return static_cast<unsigned long>(event.xclient.data.l[2]);
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd readable{ConnectionNumber(d), POLLIN, 0};
    ::poll(&readable, 1, static_cast<int>(left.count()));
  }
}

}  // namespace tandor::platform::testing
