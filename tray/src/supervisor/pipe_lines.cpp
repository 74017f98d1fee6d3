/*
 * Turns the bytes of a pipe into repaired UTF-8 lines for a callback. The read loop polls the pipe
 * together with a stop descriptor, hands each chunk to a splitter that holds the unfinished tail,
 * and flushes that tail once reading ends. A stop wins over waiting data and leads to one bounded
 * drain.
 */
#include "tray/src/supervisor/pipe_lines.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/unicode.hpp"

namespace tandor::tray {
namespace {

// The view passed on lasts only for the call, so a callback that keeps the line must copy it.
void deliver(std::string& raw, const std::function<void(std::string_view)>& on_line) {
  if (raw.ends_with('\n')) raw.pop_back();
  if (raw.ends_with('\r')) raw.pop_back();
  on_line(unicode::replace_invalid_utf8(raw));
  raw.clear();
}

class LineSplitter {
 public:
  explicit LineSplitter(const std::function<void(std::string_view)>& on_line) : on_line_(on_line) {}
  void feed(std::string_view chunk) {
    while (!chunk.empty()) {
      auto feed = chunk.find('\n');
      if (feed == std::string_view::npos) {
        pending_.append(chunk);
        return;
      }
      // Decoding waits for the whole line, so a multi-byte character split between two chunks is
      // joined again before invalid bytes are replaced.
      pending_.append(chunk.substr(0, feed + 1));
      chunk.remove_prefix(feed + 1);
      deliver(pending_, on_line_);
    }
  }
  void finish() {
    if (!pending_.empty()) deliver(pending_, on_line_);
  }

 private:
  // Held by reference: the callback must outlive the splitter.
  const std::function<void(std::string_view)>& on_line_;
  std::string pending_;
};

enum class Ready { data, stopped, failed };

Ready wait_for_data(int fd, int stop) {
  pollfd watched[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  for (;;) {
    // A negative descriptor is skipped by poll, so without a stop only the pipe is watched.
    int polled = ::poll(watched, 2, -1);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return Ready::failed;
    if (watched[1].revents != 0) return Ready::stopped;
    // A closed write end also lands here; the read that follows then returns 0 and ends the loop.
    return Ready::data;
  }
}

// Reads what the pipe holds now, and no more: a writer that goes on cannot keep us here.
void read_what_is_there(int fd, LineSplitter& lines) {
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) != 0) return;
  char buffer[8192];
  while (waiting > 0) {
    // The count is taken once: with 10000 bytes waiting, this asks for 8192 and then for at most
    // 1808, whatever is written meanwhile.
    ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, static_cast<std::size_t>(waiting)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    lines.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    waiting -= static_cast<int>(got);
  }
}

}  // namespace

void read_pipe_lines(int fd, int stop, const std::function<void(std::string_view line)>& on_line) {
  LineSplitter lines(on_line);
  char buffer[8192];
  for (;;) {
    const Ready ready = wait_for_data(fd, stop);
    if (ready == Ready::stopped) read_what_is_there(fd, lines);
    if (ready != Ready::data) break;
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    lines.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  lines.finish();
}

}  // namespace tandor::tray
