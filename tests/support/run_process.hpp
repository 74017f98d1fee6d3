#pragma once
// Test support: runs a program with an argument vector and environment changes, collecting its
// standard output, standard error and exit status.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tandor::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when the process ended by a signal
  std::string out;
  std::string err;
};

// Variables to set (a value) or remove (nothing) on top of this process's environment.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// This process's environment with `changes` applied, as "NAME=value" entries.
std::vector<std::string> merged_environment(const EnvironmentChanges& changes);

struct ProcessOptions {
  EnvironmentChanges env{};
  std::string stdin_text{};
  int timeout_seconds = 60;
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Pointers into `texts`, ended by a null pointer, for exec and posix_spawn.
std::vector<char*> c_strings(std::vector<std::string>& texts);

// Starts a program and leaves it running, unwaited; -1 when it cannot start.
int spawn_unwaited(std::vector<std::string> argv);

// The path of a program built by this project ($TANDOR_BIN_DIR/<name>).
std::string built_program(const std::string& name);

}  // namespace tandor::testing
