#pragma once
// A supervised child: started by argument vector in a process group of its own, with descriptors
// 0-2 and nothing else of ours, killed as a group and reaped. A child killed by a signal is reported
// as that, never as success.
//
// The child dies with its parent however the parent ends: it gets SIGKILL as its parent-death
// signal. The kernel sends that signal when the *thread* that started the child ends, not the
// process, so a child must be started from a thread that lives at least as long as the child
// should: the client's UI thread for its sessions, and for one-shot runs the thread that also
// reaps the child before it returns (the bounded runner, the engine's firewall script runner).

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "common/unique_fd.hpp"
#include "platform/process/child_exit.hpp"
#include "platform/process/system_result.hpp"

namespace tandor::process {

enum class ChildStream { inherit, null_device, pipe };

struct ChildCommand {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // "NAME=value" entries; nothing: this process's own environment.
  std::optional<std::vector<std::string>> environment{};
  ChildStream input = ChildStream::inherit;
  ChildStream output = ChildStream::pipe;
  ChildStream error = ChildStream::pipe;
};

// This process's environment with `overrides` (name, value) set over it, as ChildCommand takes it.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides);

class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child not reaped yet is killed with its group and reaped.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Our ends of the pipes the command asked for; readers take them.
  UniqueFd input;
  UniqueFd output;
  UniqueFd error;

  // Looks without waiting: the exit once the child has ended, nothing while it runs. The child
  // is not reaped yet, so its group id stays its own until `wait` and `terminate` still reaches
  // what it left running.
  SystemResult<std::optional<ChildExit>> try_wait();
  // Kills the child's whole process group; an error once the child has been reaped.
  SystemResult<void> terminate();
  // Closes the input pipe, then waits for the child to end and reaps it.
  SystemResult<ChildExit> wait();

 private:
  friend SystemResult<ChildProcess> spawn_child(const ChildCommand& command);
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::optional<ChildExit> exit_;
  bool reaped_ = false;
};

// Starts the command. A program that cannot be executed is reported with its errno, as is a
// parent that ended while the child was being set up.
SystemResult<ChildProcess> spawn_child(const ChildCommand& command);

// "exit code: 1", or for a child ended by a signal "signal: 9 (SIGKILL)".
std::string describe_child_exit(const ChildExit& exit);

}  // namespace tandor::process
