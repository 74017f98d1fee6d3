#pragma once
// A reader that goes away (a closed log pipe, a peer that reset its socket) must turn into a
// failed write, not end the process. Every program calls this first thing in main.

namespace tandor {

// Ignores SIGPIPE for the whole process; writes to a broken pipe then fail with EPIPE.
void ignore_sigpipe();

}  // namespace tandor
