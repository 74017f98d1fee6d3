#pragma once
// Test support: the real `tandor serve` writing its output into a pipe that the test holds, so a
// test can close the pipe's reading end or stop reading it, as a dead or stuck log collector would.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tests/support/run_process.hpp"

namespace tandor::testing {

class PipedRelay {
 public:
  enum class Piped { Stdout, StdoutAndStderr };  // stderr goes to a file when it is not piped

  PipedRelay(Piped piped, const EnvironmentChanges& environment = {});
  ~PipedRelay();
  PipedRelay(const PipedRelay&) = delete;
  PipedRelay& operator=(const PipedRelay&) = delete;

  // 0 when it did not start (its start-up line never came through the pipe).
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The pipe's own buffer, kept small so that a few hundred lines fill it.
  static constexpr int kPipeBytes = 4096;

  // Closes the reading end: the relay's next write to it fails.
  void close_pipe();
  // True while the process has not ended.
  bool running();
  // How it ended, for failure messages ("running", "exit 1", "signal 13").
  std::string ending();
  // What it wrote to stderr, when stderr is a file.
  std::string err() const;

 private:
  bool start(std::uint16_t port, Piped piped, const EnvironmentChanges& environment);
  void stop();

  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  int read_end_ = -1;
  std::string err_path_;
  std::uint16_t port_ = 0;
};

}  // namespace tandor::testing
