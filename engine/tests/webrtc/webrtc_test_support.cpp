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

#include "engine/tests/support/media_log.hpp"

namespace tandor::engine::webrtc::testing {

CapturedStream::CapturedStream(int fd) : fd_(fd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  saved_ = ::dup(fd_);
  ::dup2(ends[1], fd_);
  ::close(ends[1]);
  read_end_ = ends[0];
  reader_ = std::thread([this] { pump(); });
}

CapturedStream::~CapturedStream() { finish(); }

std::string CapturedStream::finish() {
  if (saved_ >= 0) {
    // Restoring the stream closes the pipe's last writer, which ends the reader.
    ::dup2(saved_, fd_);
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
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0 || (entry->ifa_flags & IFF_UP) == 0) continue;
    found = true;
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace tandor::engine::webrtc::testing
