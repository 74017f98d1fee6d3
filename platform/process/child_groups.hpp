#pragma once
// The process groups of this process's live supervised children, kept where a fatal exit can
// reach them: a fixed table of atomics, so that ending them takes no lock and no allocation and
// is safe right before `_exit` or inside a signal handler. A group is remembered from the start
// of its child until just before the child is reaped, so a remembered id never names a group
// that another process took over.

#include <sys/types.h>

namespace tandor::process {

// Room for more children than the client ever runs at once; a child beyond it is not remembered
// (its parent-death signal still ends the child itself).
inline constexpr int kRememberedGroups = 256;

void remember_child_group(pid_t group);
void forget_child_group(pid_t group);

// SIGKILL to every remembered group. Async-signal-safe.
void kill_child_groups();

}  // namespace tandor::process
