/*
 * Starts a program with posix_spawn from a list of prepared steps. spawn_process copies the
 * arguments into writable strings, and apply turns the options into file actions and attributes,
 * stopping at the first that cannot be added. The child carries the actions out in the order they
 * were added, before it executes the program.
 */
#include "platform/process/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>

#include "platform/process/inherited_descriptors.hpp"
#include "platform/process/spawn_setup.hpp"

extern char** environ;

namespace tandor::process {
namespace {

int apply(SpawnSetup& setup, const SpawnOptions& options) {
  if (options.streams == StandardStreams::null_device) {
    for (int fd : {0, 1, 2}) {
      int added = posix_spawn_file_actions_addopen(setup.actions(), fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
      if (added != 0) return added;
    }
  }
  // The directory changes before the exec, so a relative argv[0] is looked up from the new
  // directory.
  if (!options.working_directory.empty()) {
    int added = posix_spawn_file_actions_addchdir_np(setup.actions(), options.working_directory.c_str());
    if (added != 0) return added;
  }
  if (int added = add_close_unhanded(setup.actions()); added != 0) return added;
  if (options.new_session) return posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETSID);
  return 0;
}

}  // namespace

SystemResult<pid_t> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) return system_failure(EINVAL);
  std::vector<std::string> texts = argv;
  std::vector<char*> pointers;
  // These point into `texts`, which must not change before the spawn.
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);

  SpawnSetup setup;
  if (int applied = apply(setup, options); applied != 0) return system_failure(applied);
  pid_t pid = 0;
  // glibc's posix_spawn reports a failed chdir or exec in the child as its own result.
  int spawned = posix_spawn(&pid, pointers[0], setup.actions(), setup.attributes(), pointers.data(), environ);
  if (spawned != 0) return system_failure(spawned);
  return pid;
}

}  // namespace tandor::process
