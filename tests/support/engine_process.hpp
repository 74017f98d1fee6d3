#pragma once
// Test support: the built `tandor` running in the background, its standard output and error
// going to files that the test reads while it runs.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run_process.hpp"

namespace tandor::testing {

class EngineProcess {
 public:
  using Environment = EnvironmentChanges;

  // Runs `tandor` (or another program of this build, or the program at an absolute path) with
  // `args`, inside `network_namespace` (made by the test) when given.
  explicit EngineProcess(std::vector<std::string> args, const Environment& environment = {},
                         const std::optional<std::string>& network_namespace = std::nullopt,
                         const std::string& program_name = "tandor");
  // Ends it with SIGTERM when it still runs.
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string out() const;
  std::string err() const;

  // True once stdout holds `text`; false when `limit` passed or the process ended without it.
  bool wait_for_out(std::string_view text, std::chrono::milliseconds limit);
  // The share code a `tandor host` prints, once it has told viewers how to join; empty when it
  // does not within `limit`.
  std::string wait_for_share_code(std::chrono::milliseconds limit);
  // The exit code (-1 for a signal), or nothing when it still runs after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // True when it has ended (reaping it if needed).
  bool ended();
  void send_signal(int signal) const;

 private:
  std::string folder_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_{};
};

}  // namespace tandor::testing
