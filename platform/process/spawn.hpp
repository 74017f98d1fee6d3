#pragma once
// Starting a program by argument vector: no shell and no PATH search. The child gets only its
// three standard streams, whatever else this process, or a library in it, holds open.

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/process/system_result.hpp"

namespace tandor::process {

enum class StandardStreams {
  inherit,      // the caller's own
  null_device,  // /dev/null, for programs that are started and not supervised
};

struct SpawnOptions {
  std::filesystem::path working_directory{};  // empty: the caller's
  StandardStreams streams = StandardStreams::inherit;
  // A session of its own, so that the child outlives the caller's terminal and process group.
  bool new_session = false;
};

// Starts `argv[0]` (a path) with `argv` and this process's environment. A program that cannot be
// executed, or a working directory that cannot be entered, is reported here with its errno.
SystemResult<pid_t> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options = {});

}  // namespace tandor::process
