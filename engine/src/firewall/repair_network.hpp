#pragma once
// `repair-network`: repairs the one firewall problem the engine may fix by itself, a local,
// unscoped inbound block rule on an active profile, and answers only with its exit code.

#include <cstdint>
#include <optional>

#include "engine/src/firewall/script_runner.hpp"

namespace tandor::engine::firewall {

enum class RepairExitCode : int {
  Repaired = 0,
  NothingToRepair = 2,
  NotRepairable = 3,
  ElevationDeclined = 4,
  Incomplete = 5,
  Cancelled = 6,
};

// Prints nothing and never fails. `interpreter` is the firewall script's (the platform's unless
// a test gives one).
int run_repair_network_command(bool elevated, std::optional<uint32_t> requester,
                               std::optional<uint64_t> requester_created,
                               const std::optional<ScriptInterpreter>& interpreter = platform_script_interpreter());

// The start time of process `pid` in clock ticks after boot (/proc/<pid>/stat), read once its
// pidfd is open so that the id cannot have been reused in between; the repair's
// --requester-created.
std::optional<uint64_t> process_start_time(uint32_t pid);

}  // namespace tandor::engine::firewall
