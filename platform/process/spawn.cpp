#include "platform/process/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace tandor::process {
namespace {

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int apply(const SpawnOptions& options) {
    if (options.streams == StandardStreams::null_device) {
      for (int fd : {0, 1, 2}) {
        int added = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        if (added != 0) return added;
      }
    }
    if (!options.working_directory.empty()) {
      int added = posix_spawn_file_actions_addchdir_np(&actions_, options.working_directory.c_str());
      if (added != 0) return added;
    }
    if (options.new_session) return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID);
    return 0;
  }

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

SystemResult<pid_t> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) return system_failure(EINVAL);
  std::vector<std::string> texts = argv;
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);

  SpawnSetup setup;
  if (int applied = setup.apply(options); applied != 0) return system_failure(applied);
  pid_t pid = 0;
  // glibc's posix_spawn reports a failed chdir or exec in the child as its own result.
  int spawned = posix_spawn(&pid, pointers[0], setup.actions(), setup.attributes(), pointers.data(), environ);
  if (spawned != 0) return system_failure(spawned);
  return pid;
}

}  // namespace tandor::process
