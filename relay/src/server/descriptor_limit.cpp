/*
 * Raises the soft descriptor limit, then derives from the limit actually in force how many
 * connections may be open. A cap below the wanted one comes with a warning text for the caller to
 * print.
 */
#include "relay/src/server/descriptor_limit.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

namespace tandor::relay::server {
namespace {

// An unlimited hard limit still stops at the kernel's per-process maximum.
rlim_t kernel_maximum() {
  std::ifstream file("/proc/sys/fs/nr_open");
  rlim_t most = 0;
  if (file >> most && most > 0) return most;
  return 1 << 20;
}

}  // namespace

ConnectionCap fit_connection_cap(std::uint64_t descriptor_limit, std::size_t wanted) {
  const std::uint64_t needed = static_cast<std::uint64_t>(wanted) + kReservedDescriptors;
  if (descriptor_limit >= needed) return ConnectionCap{.max_connections = wanted};
  // With 1,024 descriptors and 2,000 wanted, 2,256 are needed, so 768 fit. At 512 or fewer the
  // full reserve would take half or more, so connections get half instead: 400 gives 200, and 0
  // still gives 1.
  const std::uint64_t fits = descriptor_limit > 2 * kReservedDescriptors ? descriptor_limit - kReservedDescriptors
                                                                          : std::max<std::uint64_t>(descriptor_limit / 2, 1);
  return ConnectionCap{
      .max_connections = static_cast<std::size_t>(fits),
      .warning = fmt::format("[relay] the descriptor limit is {}, below the {} that {} connections need; "
                             "serving at most {} connections",
                             descriptor_limit, needed, wanted, fits),
  };
}

ConnectionCap raise_descriptor_limit(std::size_t wanted) {
  rlimit limit{};
  // An unreadable limit leaves the wanted cap as it is, without a warning.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return ConnectionCap{.max_connections = wanted};
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kernel_maximum() : limit.rlim_max;
  // If raising fails, limit keeps the old soft value and the cap is fitted to that.
  if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  return fit_connection_cap(limit.rlim_cur, wanted);
}

}  // namespace tandor::relay::server
