#include "common/output.hpp"

#include "common/fd_io.hpp"
#include <cerrno>
#include <string>
#include <unistd.h>

namespace tandor::output {
namespace {

// One lock per stream: a reader that stops draining stdout must not hold up stderr lines.
std::mutex& output_mutex(Stream stream) {
  static std::mutex out;
  static std::mutex err;
  return stream == Stream::Out ? out : err;
}

int fd_of(Stream stream) { return stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

bool write_text(Stream stream, std::string_view text) {
  std::lock_guard lock(output_mutex(stream));
  return write_all_to_fd(fd_of(stream), text);
}

bool write_line(Stream stream, std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole += '\n';
  return write_text(stream, whole);
}

}  // namespace tandor::output
