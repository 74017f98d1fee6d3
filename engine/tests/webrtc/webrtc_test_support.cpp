/*
 * Lets the WebRTC tests watch what the engine prints, logs and reports. A captured stream is
 * drained by its own thread, which stores the bytes under a mutex and forwards them to the real
 * stream. The waiting helpers look again every 20 ms until they find a match or their deadline
 * passes, and each look at the log reopens the file to see newly written lines. Stage events are
 * kept under a mutex too, and received media is counted by a sink attached to each new source pad.
 */
#include "engine/tests/webrtc/webrtc_test_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/src/gst/gst_ptr.hpp"
#include "engine/tests/support/media_log.hpp"

namespace tandor::engine::webrtc::testing {

CapturedStream::CapturedStream(int fd) : fd_(fd) {
  int ends[2];
  // Without a pipe `saved_` stays -1: nothing is redirected, no reader starts, and finish()
  // returns an empty text.
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  saved_ = ::dup(fd_);
  ::dup2(ends[1], fd_);
  ::close(ends[1]);
  read_end_ = ends[0];
  reader_ = std::thread([this] { pump(); });
}

CapturedStream::~CapturedStream() { finish(); }

std::string CapturedStream::finish() {
  // `saved_` also marks a capture in progress, so a second finish(), or the destructor after an
  // explicit one, skips the teardown.
  if (saved_ >= 0) {
    // Restoring the stream closes the pipe's last writer, which ends the reader.
    ::dup2(saved_, fd_);
    // The reader uses both `read_end_` and `saved_` until the pipe is empty, so they are closed
    // only after the join. The text is complete from here on.
    reader_.join();
    ::close(saved_);
    ::close(read_end_);
    saved_ = -1;
  }
  return text();
}

void CapturedStream::pump() {
  char buffer[4096];
  while (true) {
    ssize_t got = ::read(read_end_, buffer, sizeof buffer);
    if (got <= 0) return;
    {
      // The lock covers only the append, so a slow write to the real stream does not hold up
      // text().
      std::lock_guard lock(mutex_);
      text_.append(buffer, static_cast<std::size_t>(got));
    }
    [[maybe_unused]] ssize_t written = ::write(saved_, buffer, static_cast<std::size_t>(got));
  }
}

std::string CapturedStream::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

bool CapturedStream::wait_for(std::string_view needle, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Searching the whole text each time also finds a needle that arrived split over two reads.
    // The search precedes the deadline check, so even a zero timeout gets one look.
    if (text().find(needle) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

namespace {

std::vector<std::string> matching_lines(const std::vector<std::string>& parts) {
  std::ifstream in(engine::testing::media_log_path());
  std::vector<std::string> found;
  std::string line;
  while (std::getline(in, line)) {
    // getline sets eof on a last line that lacks its newline. That line is left out here, and a
    // later look can pick it up whole.
    if (in.eof()) break;  // still being written
    bool all = std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
      return line.find(part) != std::string::npos;
    });
    if (all) found.push_back(line);
  }
  return found;
}

}  // namespace

std::vector<std::string> diagnostics_lines(const std::vector<std::string>& parts, std::size_t count,
                                           std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto found = matching_lines(parts);
    // At the deadline this may return fewer than `count` lines, so callers have to check the size.
    if (found.size() >= count || std::chrono::steady_clock::now() > deadline) return found;
    std::this_thread::sleep_for(20ms);
  }
}

std::string diagnostics_text() {
  std::ifstream in(engine::testing::media_log_path());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void RecordingTracker::advance(StageEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

std::vector<StageEvent> RecordingTracker::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool RecordingTracker::saw(StageEvent event) const {
  auto seen = events();
  return std::find(seen.begin(), seen.end(), event) != seen.end();
}

bool has_non_loopback_ipv4() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs lists an interface once per address and may give an entry no address at all, so
    // null is tested before the family.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0 || (entry->ifa_flags & IFF_UP) == 0) continue;
    found = true;
  }
  ::freeifaddrs(list);
  return found;
}

void count_buffers_of_new_pad(GstElement* webrtcbin, GstPad* pad, gpointer data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  // fakesink emits "handoff" only when asked to. With sync off it takes buffers as they arrive
  // instead of waiting for their clock time.
  g_object_set(sink, "signal-handoffs", TRUE, "sync", FALSE, nullptr);
  // The handler runs on a streaming thread, hence the atomic counter, which must outlive the
  // pipeline.
  g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer counter) {
                     static_cast<std::atomic<int>*>(counter)->fetch_add(1);
                   }), data);
  auto pipeline = adopt(gst_element_get_parent(webrtcbin));
  gst_bin_add(GST_BIN(pipeline.get()), sink);
  // An element added to a running pipeline does not follow its state by itself; linked while still
  // stopped, it would refuse the first buffers.
  gst_element_sync_state_with_parent(sink);
  auto sink_pad = adopt(gst_element_get_static_pad(sink, "sink"));
  gst_pad_link(pad, sink_pad.get());
}

}  // namespace tandor::engine::webrtc::testing
