#pragma once
// Shared by the WebRTC tests: captured standard streams, the process's media diagnostics log
// (one for the whole test binary), and a stage tracker that records what it is told.

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/src/webrtc/stage_events.hpp"

namespace tandor::engine::webrtc::testing {

using namespace std::chrono_literals;

// Redirects stdout or stderr into a pipe while it lives, passing everything on to the real
// stream as well so that test failures stay visible.
class CapturedStream {
 public:
  explicit CapturedStream(int fd);
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;
  ~CapturedStream();

  std::string text() const;
  // Restores the stream and returns everything written while it was captured.
  std::string finish();
  // Waits until `needle` was written; false at the deadline.
  bool wait_for(std::string_view needle, std::chrono::milliseconds timeout = 10s) const;

 private:
  void pump();

  int fd_;
  int saved_ = -1;
  int read_end_ = -1;
  mutable std::mutex mutex_;
  std::string text_;
  std::thread reader_;
};

// Lines of the binary's media diagnostics log that contain every one of `parts`, once at least
// `count` of them are there or the deadline passed.
std::vector<std::string> diagnostics_lines(const std::vector<std::string>& parts, std::size_t count,
                                           std::chrono::milliseconds timeout = 5s);

// The whole log as written so far.
std::string diagnostics_text();

class RecordingTracker : public StageEventSink {
 public:
  void advance(StageEvent event) override;
  bool window_open() const override { return open_; }
  void close_window() { open_ = false; }
  std::vector<StageEvent> events() const;
  bool saw(StageEvent event) const;

 private:
  mutable std::mutex mutex_;
  std::vector<StageEvent> events_;
  bool open_ = true;
};

// True when an interface other than loopback has an IPv4 address: libnice needs one.
bool has_non_loopback_ipv4();

// A webrtcbin "pad-added" handler: every source pad gets a fakesink that counts its buffers in
// the std::atomic<int> passed as data.
void count_buffers_of_new_pad(GstElement* webrtcbin, GstPad* pad, gpointer data);

}  // namespace tandor::engine::webrtc::testing
