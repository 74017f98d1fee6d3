#pragma once
// A child whose three standard streams are pipes of ours, in a process group of its own, so that
// it and everything it starts can be ended together.

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "platform/process/system_result.hpp"

namespace tandor::process {

// Owns one descriptor.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

struct PipedChild {
  pid_t pid = -1;  // also the process group id
  Descriptor stdin_pipe{};   // our write end
  Descriptor stdout_pipe{};  // our read end
  Descriptor stderr_pipe{};  // our read end
};

// Starts `argv[0]` (a path) with `argv`, this process's environment with `environment` set over
// it (name, value), and each standard stream a new pipe. The child leads a new process group.
SystemResult<PipedChild> spawn_piped_child(const std::vector<std::string>& argv,
                                           const std::vector<std::pair<std::string, std::string>>& environment);

}  // namespace tandor::process
