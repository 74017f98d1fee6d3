#pragma once
// The client that handed the update over: the updater waits for it by process id, and after a
// failure looks whether it is still there.

#include <chrono>
#include <cstdint>
#include <optional>

#include "common/error.hpp"
#include "platform/process/process_watch.hpp"

namespace tandor::updater {

struct ClientWait {
  std::chrono::milliseconds longest{120000};
  std::chrono::milliseconds pause_after_exit{200};
};

// A watch on the process that holds `pid`, whichever it is; nothing when no process has it.
// Fails with "could not inspect the Tandor process" over the system error.
Result<std::optional<process::ProcessWatch>> open_client_process(std::uint32_t pid);

// Returns once the client has exited (and the pause after it has passed), or at once when it is
// already gone; fails when it is still there after `wait.longest` or the wait fails.
Status wait_for_client_exit(std::uint32_t pid, const ClientWait& wait);

// True when the client is gone or has exited; false when it still runs or cannot be looked at.
bool client_has_exited(std::uint32_t pid);

}  // namespace tandor::updater
