/*
 * Sets SIGPIPE to ignored, which programs started by exec inherit.
 */
#include "common/sigpipe.hpp"

#include <csignal>

namespace tandor {

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace tandor
