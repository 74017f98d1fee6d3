#include "tray/src/supervisor/pipe_lines.hpp"

#include <cerrno>
#include <unistd.h>

#include "common/unicode.hpp"

namespace tandor::tray {
namespace {

void deliver(std::string& raw, const std::function<void(std::string_view)>& on_line) {
  if (raw.ends_with('\n')) raw.pop_back();
  if (raw.ends_with('\r')) raw.pop_back();
  on_line(unicode::replace_invalid_utf8(raw));
  raw.clear();
}

}  // namespace

void read_pipe_lines(int fd, const std::function<void(std::string_view line)>& on_line) {
  char buffer[8192];
  std::string pending;
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    while (!chunk.empty()) {
      auto feed = chunk.find('\n');
      if (feed == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      pending.append(chunk.substr(0, feed + 1));
      chunk.remove_prefix(feed + 1);
      deliver(pending, on_line);
    }
  }
  if (!pending.empty()) deliver(pending, on_line);
}

}  // namespace tandor::tray
