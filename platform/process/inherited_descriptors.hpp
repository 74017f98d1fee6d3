#pragma once
// What a child of ours inherits: descriptors 0-2, which every start path sets up, and nothing
// else. Our own descriptors are close-on-exec, but libraries open some we do not control
// (libcurl's sockets and its wake-up socket pair); a child holding a copy keeps a connection
// open after we have closed it, and passes it on to whatever it starts. Every way this project
// starts a program goes through here.

#include <spawn.h>

namespace tandor::process {

inline constexpr int kFirstUnhandedDescriptor = 3;

// In a forked child, right before the exec: marks every descriptor from 3 up close-on-exec, so
// those the child still needs until the exec (its errno report) stay usable. Async-signal-safe;
// 0 or an errno.
int mark_unhanded_close_on_exec();

// For posix_spawn: the file action, after all others, that closes every descriptor from 3 up.
// 0 or an errno.
int add_close_unhanded(posix_spawn_file_actions_t* actions);

}  // namespace tandor::process
