#pragma once
// Watches the captured window from a thread of its own. The X capture source goes on without
// complaint when its window is destroyed, so viewers would freeze on the last picture; the watch
// makes the source post an error instead, and the share or recording ends as on any capture
// failure. Its connection also notices a lost display at once, while nothing else reads from X.

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/error.hpp"
#include "engine/src/gst/weak_element.hpp"
#include "platform/x11/connection.hpp"

namespace tandor::engine::capture {

// The error the source posts: "The captured window was closed".
inline constexpr const char* kWindowClosedMessage = "The captured window was closed";

class CaptureWindowWatch {
 public:
  // Watches `window` (0: the whole display, for which only the display is watched) and posts
  // on `source` when it goes.
  static Result<std::unique_ptr<CaptureWindowWatch>> start(x11::WindowId window, GstElement* source);
  ~CaptureWindowWatch();  // stops and joins the thread
  CaptureWindowWatch(const CaptureWindowWatch&) = delete;
  CaptureWindowWatch& operator=(const CaptureWindowWatch&) = delete;

 private:
  CaptureWindowWatch(x11::Connection connection, x11::WindowId window, GstElement* source, int wake_fd);
  void run();
  bool display_stays(int grace_ms);
  void post_window_closed();

  x11::Connection connection_;
  x11::WindowId window_;
  WeakElement source_;
  int wake_fd_;
  std::thread thread_;
};

// Starts the watch for the capture bin's source and keeps it on the bin, so it lasts as long as
// the bin does.
Status watch_captured_window(GstElement* capture_bin, x11::WindowId window);

}  // namespace tandor::engine::capture
