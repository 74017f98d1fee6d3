/*
 * Declares what passes between the tray's state and its two background jobs: inputs go in by value
 * and a TroubleshootEvent comes back. For a repair, the RepairOutcome selects a RepairTexts row,
 * and that row settles whether the event carries a new run or only the two texts.
 */
#pragma once
// The troubleshoot worker (the nine checks) and the repair worker (`repair-network`, then the
// checks again). Each sends exactly one event, or none when cancelled.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/clock.hpp"
#include "platform/process/child_process.hpp"
#include "tray/src/background/worker_handle.hpp"
#include "tray/src/troubleshoot/logs/session_log_summary.hpp"
#include "tray/src/troubleshoot/troubleshoot_checks.hpp"

namespace tandor::tray {

struct TroubleshootRun {
  std::uint64_t generated_at = 0;  // Unix milliseconds
  std::vector<TroubleshootCheck> checks;
  SessionLogSummary summary;
  // Set only by the repair worker; empty after a plain Troubleshoot run.
  std::optional<std::string> repair_note;
};

struct ChecksFinished {
  TroubleshootRun run;
};
struct RepairFinished {
  TroubleshootRun run;
  std::string message;
  bool success = false;
};
// Sent when the outcome's checks_again is false, so there is no new run to carry.
struct RepairStopped {
  std::string message;
  std::string note;
};
using TroubleshootEvent = std::variant<ChecksFinished, RepairFinished, RepairStopped>;

// The order is also the row order of the text table in the .cpp file; add or move a value in both
// places together.
enum class RepairOutcome { Repaired, NothingToRepair, NotRepairable, PermissionDeclined, Incomplete, Cancelled, CouldNotRun };

// The views point at string literals, and the worker copies them into strings before sending.
struct RepairTexts {
  std::string_view message;
  std::string_view note;
  bool success;
  bool checks_again;
};
const RepairTexts& repair_texts(RepairOutcome outcome);
RepairOutcome repair_outcome_for_exit(std::uint32_t exit_code);
// From the runner's own error: "cancel" → Cancelled, "timed out" → Incomplete, else CouldNotRun.
RepairOutcome repair_outcome_for_error(std::string_view outermost_message);

inline constexpr std::string_view kNoLogsLine = "No recent local diagnostics were found for this install.";

struct TroubleshootInputs {
  process::ChildCommand troubleshoot_command;
  std::optional<std::filesystem::path> diagnostics_folder;
};
struct RepairInputs {
  process::ChildCommand repair_command;
  process::ChildCommand troubleshoot_command;
  std::optional<std::filesystem::path> diagnostics_folder;
};

// The clock is held by reference for the whole job, so one passed in must outlive the worker.
void run_troubleshoot_worker(WorkerContext<TroubleshootEvent> context, TroubleshootInputs inputs,
                             const Clock& clock = system_clock());
void run_repair_worker(WorkerContext<TroubleshootEvent> context, RepairInputs inputs, const Clock& clock = system_clock());

}  // namespace tandor::tray
