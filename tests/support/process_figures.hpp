#pragma once
// Test support: what another process holds right now, read from /proc: resident memory, its peak,
// open descriptors, CPU time and the soft descriptor limit.

#include <sys/types.h>

#include <cstdint>

namespace tandor::testing {

// VmRSS and VmHWM in KiB; 0 when the process is gone.
std::int64_t resident_kib(pid_t pid);
std::int64_t peak_resident_kib(pid_t pid);
// Entries of /proc/<pid>/fd; -1 when it cannot be read.
int open_descriptors(pid_t pid);
// User plus system time, in seconds.
double cpu_seconds(pid_t pid);
// The soft "Max open files" of the process; 0 when it cannot be read.
std::uint64_t soft_descriptor_limit(pid_t pid);

}  // namespace tandor::testing
