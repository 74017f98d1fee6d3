/*
 * Runs the Troubleshoot and repair jobs and turns what their child processes did into one event
 * for the app model. Both jobs go through checked_run: the check rows first, then the log summary,
 * then the time stamp. The repair job runs its own child before that, maps the exit code or error
 * text to a RepairOutcome, and lets the matching row of kRepairTexts decide whether the checks
 * follow. The cancel flag is read after each slow step, and once it is set no event is sent.
 */
#include "tray/src/troubleshoot/troubleshoot_workers.hpp"

#include <array>

#include "tray/src/supervisor/bounded_runner.hpp"

namespace tandor::tray {
namespace {

// Indexed by the numeric value of RepairOutcome, so the rows must stay in the enum's order; a row
// out of place would still compile and show the wrong text. The flags are success, then
// checks_again: declined permission has false, false and ends there, while an incomplete repair
// has false, true and still gets fresh checks.
constexpr std::array<RepairTexts, 7> kRepairTexts{{
    {"Windows settings updated. Try your stream again.",
     "Repair action: tandor repair-network reported Windows settings changed and verified.", true, true},
    {"No Windows changes were needed. Try your stream again.",
     "Repair action: tandor repair-network reported no local setting changes were needed.", true, true},
    {"This PC could not apply that Windows setting. You can still try Troubleshoot again.",
     "Repair action: tandor repair-network reported this device is not locally repairable or is managed by policy; "
     "verification checks were rerun.",
     false, true},
    {"Windows permission was declined. Please try Fix connection again.",
     "Repair action: tandor repair-network reported Windows permission was declined.", false, false},
    {"The repair did not complete. Please try Fix connection again.",
     "Repair action: tandor repair-network reported an incomplete repair attempt; verification checks were rerun.",
     false, true},
    {"The repair was cancelled. Please try Fix connection again.",
     "Repair action: tandor repair-network was cancelled before completion; rerun Troubleshoot to verify current "
     "settings.",
     false, false},
    {"Could not run the repair. Please try again.",
     "Repair action: tandor repair-network did not complete cleanly; verification checks were rerun.", false, true},
}};

// A failed child also becomes rows, built from its error text, so the caller handles one type
// whichever way the child ended.
std::vector<TroubleshootCheck> checks_or_failure_rows(process::ChildCommand command, const std::atomic<bool>& cancel) {
  auto result = run_troubleshoot_checks(std::move(command), cancel);
  if (auto* rows = std::get_if<std::vector<TroubleshootCheck>>(&result)) return std::move(*rows);
  return failed_check_rows(std::get<std::string>(result));
}

SessionLogSummary summary_of(const std::optional<std::filesystem::path>& folder, const std::atomic<bool>& cancel,
                             const Clock& clock) {
  // Without a folder the summary is the one fixed line and the summarizer is not called.
  if (!folder) return SessionLogSummary{{std::string(kNoLogsLine)}, std::nullopt};
  return summarize_session_logs(*folder, cancel, clock);
}

// The checks, then the summary; nothing when cancelled on the way.
std::optional<TroubleshootRun> checked_run(process::ChildCommand command, const std::optional<std::filesystem::path>& folder,
                                           const std::atomic<bool>& cancel, const Clock& clock) {
  TroubleshootRun run;
  run.checks = checks_or_failure_rows(std::move(command), cancel);
  // The step above returns rows even after a cancel, so the flag and not the result decides
  // whether to go on.
  if (cancel.load()) return std::nullopt;
  run.summary = summary_of(folder, cancel, clock);
  if (cancel.load()) return std::nullopt;
  // Stamped last, so the time is that of the finished run and not of its start.
  run.generated_at = unix_millis(clock.wall_now());
  return run;
}

}  // namespace

// There is no range check: the outcome must be one of the seven enumerators, which is what both
// mapping functions return.
const RepairTexts& repair_texts(RepairOutcome outcome) { return kRepairTexts[static_cast<std::size_t>(outcome)]; }

// Codes without a case, such as 1 or 5, count as Incomplete, so an unexpected code is not shown as
// a success and the checks run again.
RepairOutcome repair_outcome_for_exit(std::uint32_t exit_code) {
  switch (exit_code) {
    case 0: return RepairOutcome::Repaired;
    case 2: return RepairOutcome::NothingToRepair;
    case 3: return RepairOutcome::NotRepairable;
    case 4: return RepairOutcome::PermissionDeclined;
    case 6: return RepairOutcome::Cancelled;
    default: return RepairOutcome::Incomplete;
  }
}

// Searches a copy lowered for ASCII letters only, so "Timed out" matches as well. The order
// matters: a text holding both phrases counts as Cancelled.
RepairOutcome repair_outcome_for_error(std::string_view outermost_message) {
  std::string lower(outermost_message);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower.find("cancel") != std::string::npos) return RepairOutcome::Cancelled;
  if (lower.find("timed out") != std::string::npos) return RepairOutcome::Incomplete;
  return RepairOutcome::CouldNotRun;
}

void run_troubleshoot_worker(WorkerContext<TroubleshootEvent> context, TroubleshootInputs inputs, const Clock& clock) {
  auto run = checked_run(std::move(inputs.troubleshoot_command), inputs.diagnostics_folder, *context.cancel, clock);
  if (!run) return;
  context.results.send(ChecksFinished{std::move(*run)});
}

void run_repair_worker(WorkerContext<TroubleshootEvent> context, RepairInputs inputs, const Clock& clock) {
  auto repaired = run_bounded_child(std::move(inputs.repair_command), *context.cancel, kRepairNetworkCommandRun);
  const RepairOutcome outcome =
      repaired ? repair_outcome_for_exit(repaired->exit_code) : repair_outcome_for_error(repaired.error().message());
  // A cancel through the worker's flag ends silently even when the repair itself succeeded. The
  // Cancelled texts are therefore sent only when the child or its runner reports a cancel while
  // this flag is still clear.
  if (context.cancelled()) return;
  const RepairTexts& texts = repair_texts(outcome);
  if (!texts.checks_again) {
    context.results.send(RepairStopped{std::string(texts.message), std::string(texts.note)});
    return;
  }
  auto run = checked_run(std::move(inputs.troubleshoot_command), inputs.diagnostics_folder, *context.cancel, clock);
  if (!run) return;
  // The note travels inside the run, while the message and the success flag go beside it in the
  // event.
  run->repair_note = std::string(texts.note);
  context.results.send(RepairFinished{std::move(*run), std::string(texts.message), texts.success});
}

}  // namespace tandor::tray
