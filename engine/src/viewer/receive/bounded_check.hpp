#pragma once
// A check that may block on a server outside the process (a sink reaching READY opens the X
// video port or connects to the sound server) run with a time limit, so that a hung server
// cannot hold a streaming thread, and with it the end of `watch`, forever.

#include <chrono>
#include <functional>
#include <string_view>

namespace tandor::engine::viewer {

// A limit no answering server comes near.
inline constexpr std::chrono::milliseconds kSinkCheckLimit{3000};

// Runs `check` on a thread named `thread_name` and waits at most `limit` for its answer. A check
// still running then counts as failed; its thread finishes on its own, holding only what `check`
// holds.
bool check_within(std::function<bool()> check, std::chrono::milliseconds limit, std::string_view thread_name);

}  // namespace tandor::engine::viewer
