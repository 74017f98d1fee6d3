#pragma once
// An engine child: started by argument vector with posix_spawn in a process group of its own,
// its pipes close-on-exec on our side, killed as a group and reaped. A child killed by a signal
// is reported as that, never as success.

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/process/child_exit.hpp"
#include "platform/process/system_result.hpp"

namespace tandor::tray {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

enum class ChildStream { inherit, null_device, pipe };

struct ChildCommand {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // "NAME=value" entries; nothing: this process's own environment.
  std::optional<std::vector<std::string>> environment{};
  ChildStream input = ChildStream::inherit;
  ChildStream output = ChildStream::pipe;
  ChildStream error = ChildStream::pipe;
};

class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running here is killed and reaped.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Our ends of the pipes the command asked for; readers take them.
  UniqueFd input;
  UniqueFd output;
  UniqueFd error;

  // Looks without waiting: the exit once the child has ended (and reaps it), nothing while it runs.
  process::SystemResult<std::optional<process::ChildExit>> try_wait();
  // Kills the child's whole process group; an error once the child has been reaped.
  process::SystemResult<void> terminate();
  // Closes the input pipe, then waits for the child to end and reaps it.
  process::SystemResult<process::ChildExit> wait();

 private:
  friend process::SystemResult<ChildProcess> spawn_child(const ChildCommand& command);
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::optional<process::ChildExit> exit_;
};

process::SystemResult<ChildProcess> spawn_child(const ChildCommand& command);

// "exit code: 1", or for a child ended by a signal "signal: 9 (SIGKILL)".
std::string describe_child_exit(const process::ChildExit& exit);

}  // namespace tandor::tray
