#pragma once
// Test support: the descriptors a process holds, as /proc shows them, and which of them it
// inherited rather than opened itself: a descriptor that shares its open file with one of the
// parent's (kcmp) came from the parent, whatever it points at.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tandor::testing {

struct OpenDescriptor {
  int fd = -1;
  std::string target;  // what /proc/<pid>/fd/<fd> links to: a path, "socket:[inode]", "pipe:[inode]"
};

// Empty once the process is gone.
std::vector<OpenDescriptor> open_descriptors(pid_t pid);
// What tandor-descriptor-report wrote.
std::vector<OpenDescriptor> read_descriptor_report(const std::filesystem::path& file);

std::vector<int> numbers_of(const std::vector<OpenDescriptor>& descriptors);
// "3 socket:[123], 10 /dev/null", for a failure's message.
std::string describe(const std::vector<OpenDescriptor>& descriptors);

// The child's descriptors above 2 that share an open file with any descriptor of `parent`.
std::vector<OpenDescriptor> inherited_from(pid_t child, pid_t parent);

// The process's parent, from /proc; -1 once it is gone or has ended.
pid_t parent_of(pid_t pid);

}  // namespace tandor::testing
