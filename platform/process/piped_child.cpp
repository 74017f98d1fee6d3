/*
 * Starts a program whose standard input, output and error are new pipes, and hands back its pid
 * with our ends of them. spawn_piped_child makes the pipes, records in a SpawnSetup how the
 * child's ends become its streams, and builds the argument and environment arrays, which must stay
 * alive until posix_spawn returns. A pipe, setup step or spawn that fails ends the call with its
 * error code, and the destructors release what was held by then.
 */
#include "platform/process/piped_child.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <cstring>

extern char** environ;

namespace tandor::process {
namespace {

struct Pipe {
  Descriptor read_end;
  Descriptor write_end;
};

SystemResult<Pipe> make_pipe() {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return system_failure(errno);
  return Pipe{Descriptor(ends[0]), Descriptor(ends[1])};
}

// The '=' right after the name keeps a name from matching a longer one: "PATH" matches "PATH=/bin"
// but not "PATHS=x". The size test keeps that index inside the entry.
bool overridden(std::string_view entry, const std::vector<std::pair<std::string, std::string>>& environment) {
  for (const auto& [name, value] : environment) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') return true;
  }
  return false;
}

// Inherited entries that are overridden are left out before the new ones are added: A=1, B=2 with
// (B, 3) gives A=1, B=3.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& environment) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!overridden(*entry, environment)) entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers lead into the strings' own buffers, so `texts` must outlive them unchanged. The
// null ends the array.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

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

  // dup2 clears close-on-exec on the copies, so only these three reach the program.
  int apply(int in, int out, int err) {
    for (auto [from, to] : std::array<std::pair<int, int>, 3>{{{in, 0}, {out, 1}, {err, 2}}}) {
      if (int added = posix_spawn_file_actions_adddup2(&actions_, from, to); added != 0) return added;
    }
    // Group 0 stands for the child's own pid, and takes effect only through the flag set next.
    if (int set = posix_spawnattr_setpgroup(&attributes_, 0); set != 0) return set;
    return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP);
  }

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

// The -1 makes a second reset, or the destructor after one, do nothing.
void Descriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

SystemResult<PipedChild> spawn_piped_child(const std::vector<std::string>& argv,
                                           const std::vector<std::pair<std::string, std::string>>& environment) {
  if (argv.empty()) return system_failure(EINVAL);
  auto input = make_pipe();
  auto output = make_pipe();
  auto errors = make_pipe();
  if (!input) return std::unexpected(input.error());
  if (!output) return std::unexpected(output.error());
  if (!errors) return std::unexpected(errors.error());

  SpawnSetup setup;
  if (int applied = setup.apply(input->read_end.get(), output->write_end.get(), errors->write_end.get()); applied != 0) {
    return system_failure(applied);
  }
  std::vector<std::string> arguments = argv;
  std::vector<std::string> variables = child_environment(environment);
  auto argument_pointers = pointers_to(arguments);
  auto variable_pointers = pointers_to(variables);
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, argument_pointers[0], setup.actions(), setup.attributes(), argument_pointers.data(),
                              variable_pointers.data());
  // posix_spawn returns the error number itself, so errno is not read here.
  if (spawned != 0) return system_failure(spawned);
  // The child's ends stay behind in the locals and close on return. If we kept a write end of its
  // output open, our reads would never see the end of it.
  return PipedChild{pid, std::move(input->write_end), std::move(output->read_end), std::move(errors->read_end)};
}

}  // namespace tandor::process
