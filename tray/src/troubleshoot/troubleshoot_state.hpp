#pragma once
// The troubleshooting part of the app model: the last run, the repair result, the report's
// sending state, and the two workers that fill them.

#include <cstdint>
#include <optional>
#include <string>

#include "common/clock.hpp"
#include "tray/src/background/worker_handle.hpp"
#include "tray/src/troubleshoot/report_upload.hpp"
#include "tray/src/troubleshoot/troubleshoot_workers.hpp"

namespace tandor::tray {

// Idle until a report exists; Ready once one can be sent; Stopping while a cancelled upload winds
// down.
enum class ReportUploadStatus : std::uint8_t { Idle = 0, Sending = 1, Sent = 2, SignInNeeded = 3, Failed = 4, Ready = 5, Stopping = 6 };

// An upload's outcome with the run it was sent for.
struct UploadResult {
  std::uint64_t run = 0;
  UploadOutcome outcome;
};

struct TroubleshootState {
  std::optional<WorkerHandle<TroubleshootEvent>> worker;
  std::optional<WorkerHandle<UploadResult>> upload_worker;
  bool repairing = false;  // the worker present is a repair
  std::optional<TroubleshootRun> last_run;
  std::optional<std::string> repair_message;
  bool repair_success = false;
  std::optional<std::string> repair_note;
  std::optional<std::string> support_reference;
  ReportUploadStatus report_upload_status = ReportUploadStatus::Idle;
  std::uint64_t troubleshoot_run = 0;      // moves on whenever results of earlier runs must be ignored
  std::uint64_t troubleshoot_changes = 0;  // raised whenever the state changes
};

// Stops both workers (they stay until the pump reaps them) and clears every result.
void cancel_troubleshooting(TroubleshootState& state, const Clock& clock = system_clock());

// Starts the checks, the repair or the upload; false when a worker of either kind is present.
bool start_troubleshoot(TroubleshootState& state, TroubleshootInputs inputs);
bool start_repair(TroubleshootState& state, RepairInputs inputs);
bool start_report_upload(TroubleshootState& state, ReportUpload upload);

// One pump tick: reaps ended workers and applies their results; true when the state changed.
bool pump_troubleshooting(TroubleshootState& state, const Clock& clock = system_clock());

// Releases both workers within their limits (5 s, then 20 s).
void release_troubleshooting(TroubleshootState& state);

}  // namespace tandor::tray
