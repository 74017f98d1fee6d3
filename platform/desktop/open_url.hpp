#pragma once
// Opening an address in the user's browser through the desktop's opener (see xdg_open.hpp).

#include <chrono>
#include <string>

#include "common/error.hpp"

namespace tandor::platform {

// True for https URLs, and for http URLs whose host is a loopback address or "localhost".
bool is_browser_safe_url(const std::string& url);

// Starts `opener` (normally "xdg-open", looked up on PATH) with `url`. Fails when it cannot be
// started or exits unsuccessfully within `wait`; a child still running then is left to finish
// and is reaped in the background.
Status open_in_browser(const std::string& url, const std::string& opener = "xdg-open",
                       std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

}  // namespace tandor::platform
