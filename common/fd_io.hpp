#pragma once

#include <string_view>

namespace tandor {

// Writes all of `bytes` to `fd`, resuming after partial writes and interruptions. False (errno
// set) on failure; a write that takes no bytes is a failure (EIO).
bool write_all_to_fd(int fd, std::string_view bytes);

}  // namespace tandor
