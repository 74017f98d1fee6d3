#include "platform/process/inherited_descriptors.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace tandor::process {
namespace {

// Kernels before 5.11 know no CLOSE_RANGE_CLOEXEC, and a sandbox may refuse the call: every
// number up to the descriptor limit, one by one.
int mark_one_by_one() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return errno;
  for (rlim_t fd = kFirstUnhandedDescriptor; fd < limit.rlim_cur; ++fd) {
    if (::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0 && errno != EBADF) return errno;
  }
  return 0;
}

}  // namespace

int mark_unhanded_close_on_exec() {
  if (::close_range(kFirstUnhandedDescriptor, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return 0;
  return mark_one_by_one();
}

int add_close_unhanded(posix_spawn_file_actions_t* actions) {
  return posix_spawn_file_actions_addclosefrom_np(actions, kFirstUnhandedDescriptor);
}

}  // namespace tandor::process
