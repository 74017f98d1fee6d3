#include "engine/src/capture/window_watch.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "common/thread_name.hpp"
#include "platform/x11/display_loss.hpp"

// Xlib last: its macros (Status, None, Bool) would otherwise rewrite our headers.
#include <X11/Xlib.h>
#undef Status  // Xlib's; ours is tandor::Status

namespace tandor::engine::capture {
namespace {

constexpr const char* kWatchKey = "tandor-capture-window-watch";
// An X server that is going down destroys every window before it closes the connections;
// waiting this long after the window goes tells that apart from its owner closing it.
constexpr int kServerEndGraceMs = 300;

GstPtr<GstElement> first_source(GstElement* bin) {
  GstIterator* sources = gst_bin_iterate_sources(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  GstPtr<GstElement> found;
  if (gst_iterator_next(sources, &item) == GST_ITERATOR_OK) {
    found = adopt(GST_ELEMENT(gst_object_ref(g_value_get_object(&item))));
    g_value_unset(&item);
  }
  gst_iterator_free(sources);
  return found;
}

}  // namespace

Result<std::unique_ptr<CaptureWindowWatch>> CaptureWindowWatch::start(x11::WindowId window, GstElement* source) {
  auto connection = x11::Connection::open();
  if (!connection) return fail(std::move(connection.error()));
  if (window != 0) {
    ::Display* display = connection->display();
    if (!connection->checked([&] { XSelectInput(display, window, StructureNotifyMask); })) {
      return fail(fmt::format("window {} does not exist", window));
    }
  }
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return fail(system_error("could not watch the captured window", errno));
  std::unique_ptr<CaptureWindowWatch> watch(new CaptureWindowWatch(std::move(*connection), window, source, wake));
  watch->thread_ = std::thread([raw = watch.get()] { raw->run(); });
  return watch;
}

CaptureWindowWatch::CaptureWindowWatch(x11::Connection connection, x11::WindowId window, GstElement* source, int wake_fd)
    : connection_(std::move(connection)), window_(window), source_(source), wake_fd_(wake_fd) {}

CaptureWindowWatch::~CaptureWindowWatch() {
  std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  close(wake_fd_);
}

void CaptureWindowWatch::run() {
  set_current_thread_name("capture-watch");
  ::Display* display = connection_.display();
  std::array<pollfd, 2> fds{pollfd{ConnectionNumber(display), POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event{};
      XNextEvent(display, &event);
      if (event.type == DestroyNotify && event.xdestroywindow.window == window_) {
        if (display_stays(kServerEndGraceMs)) post_window_closed();
        return;
      }
    }
    // The loss is reported by whoever owns the run; this connection is of no more use.
    if (x11::display_loss()) return;
    for (pollfd& fd : fds) fd.revents = 0;
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if ((fds[1].revents & POLLIN) != 0) return;
  }
}

// False when the display is lost within `grace_ms` or the watch is stopped meanwhile.
bool CaptureWindowWatch::display_stays(int grace_ms) {
  ::Display* display = connection_.display();
  std::array<pollfd, 2> fds{pollfd{ConnectionNumber(display), POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    for (pollfd& fd : fds) fd.revents = 0;
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) return true;
    if ((fds[1].revents & POLLIN) != 0) return false;
    // Reading is what notices a closed connection.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) XSync(display, True);
    if (x11::display_loss()) return false;
  }
}

void CaptureWindowWatch::post_window_closed() {
  GstPtr<GstElement> source = source_.get();
  if (!source) return;
  GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, kWindowClosedMessage);
  std::string debug = fmt::format("window {} was destroyed", window_);
  gst_element_post_message(source.get(), gst_message_new_error(GST_OBJECT(source.get()), error, debug.c_str()));
  g_error_free(error);
}

Status watch_captured_window(GstElement* capture_bin, x11::WindowId window) {
  GstPtr<GstElement> source = first_source(capture_bin);
  if (!source) return fail("capture chain has no source");
  auto watch = CaptureWindowWatch::start(window, source.get());
  // Without a display to watch, the display's source fails as it starts, with its own error.
  if (!watch && window == 0) return {};
  if (!watch) return fail(std::move(watch.error()));
  g_object_set_data_full(G_OBJECT(capture_bin), kWatchKey, watch->release(),
                         [](gpointer data) { delete static_cast<CaptureWindowWatch*>(data); });
  return {};
}

}  // namespace tandor::engine::capture
