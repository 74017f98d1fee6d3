/*
 * Starts, polls and stops the background workers for checks, repairs and report uploads, and
 * writes their results into TroubleshootState. The start functions refuse while either worker
 * exists, so at most one runs at a time. Workers hand results over through their own channel, and
 * the state changes when pump_troubleshooting is called, which must therefore happen repeatedly.
 * troubleshoot_run numbers the runs so that a late upload result can be matched to its report, and
 * troubleshoot_changes grows with each visible change.
 */
#include "tray/src/troubleshoot/troubleshoot_state.hpp"

namespace tandor::tray {
namespace {

void apply_event(TroubleshootState& state, TroubleshootEvent event) {
  // A new result is a new report: it may be sent even when the one before it was.
  if (!std::holds_alternative<RepairStopped>(event)) state.report_upload_status = ReportUploadStatus::Ready;
  if (auto* checks = std::get_if<ChecksFinished>(&event)) {
    state.last_run = std::move(checks->run);
    state.repair_note.reset();
    // The old reference belongs to the previous report and must not appear in the new one.
    state.support_reference.reset();
  } else if (auto* repaired = std::get_if<RepairFinished>(&event)) {
    // Copied before the next line moves the run away, which would leave the note in a moved-from
    // state.
    state.repair_note = repaired->run.repair_note;
    state.last_run = std::move(repaired->run);
    state.repair_message = std::move(repaired->message);
    state.repair_success = repaired->success;
    state.support_reference.reset();
  } else {
    // A stopped repair has no new checks, so the last run, its support reference and its upload
    // status stay as they were.
    auto& stopped = std::get<RepairStopped>(event);
    state.repair_message = std::move(stopped.message);
    state.repair_note = std::move(stopped.note);
    state.repair_success = false;
  }
}

// Does nothing until the worker has finished. The cancelled flag and the result live in the
// worker, so both are read before it is dropped.
bool pump_checks_worker(TroubleshootState& state, const Clock& clock) {
  if (!state.worker || !reap_finished_worker(*state.worker, kTroubleshootWorker, clock)) return false;
  const bool cancelled = state.worker->cancelled();
  auto event = state.worker->results.try_take();
  drop_troubleshoot_worker(state.worker);
  if (!cancelled) {
    if (event) {
      apply_event(state, std::move(*event));
    } else {
      // A worker that ended without a result and was not cancelled counts as a failed run. It gets
      // inconclusive rows so that the user sees an outcome and can still send a report.
      state.last_run = TroubleshootRun{unix_millis(clock.wall_now()), failed_check_rows(kChecksRunFailure), {}, {}};
      state.support_reference.reset();
      state.report_upload_status = ReportUploadStatus::Ready;
    }
  }
  ++state.troubleshoot_changes;
  return true;
}

bool pump_upload_worker(TroubleshootState& state, const Clock& clock) {
  if (!state.upload_worker || !reap_finished_worker(*state.upload_worker, kTroubleshootUploadWorker, clock)) return false;
  const bool cancelled = state.upload_worker->cancelled();
  auto result = state.upload_worker->results.try_take();
  drop_troubleshoot_upload_worker(state.upload_worker);
  if (cancelled) {
    // A stopped upload is no failure: the report can be sent again.
    state.report_upload_status = ReportUploadStatus::Ready;
  } else if (!result) {
    // The upload worker sends nothing when cancelled, and that case is handled above, so a missing
    // result here is a real failure.
    state.report_upload_status = ReportUploadStatus::Failed;
  } else if (result->run == state.troubleshoot_run) {
    if (auto* sent = std::get_if<UploadSent>(&result->outcome)) {
      state.support_reference = sent->report_id;
      state.report_upload_status = ReportUploadStatus::Sent;
    } else if (std::holds_alternative<UploadSessionExpired>(result->outcome)) {
      state.report_upload_status = ReportUploadStatus::SignInNeeded;
    } else {
      state.report_upload_status = ReportUploadStatus::Failed;
    }
  }
  ++state.troubleshoot_changes;
  return true;
}

}  // namespace

// Asks the workers to stop and clears the results at once, without waiting. The pump collects the
// workers later, and until then the start functions keep refusing.
void cancel_troubleshooting(TroubleshootState& state, const Clock& clock) {
  const bool any = state.worker || state.upload_worker;
  request_worker_stop(state.worker, clock);
  request_worker_stop(state.upload_worker, clock);
  if (any) ++state.troubleshoot_changes;
  state.last_run.reset();
  state.report_upload_status = ReportUploadStatus::Idle;
  state.support_reference.reset();
  state.repair_message.reset();
  state.repair_success = false;
  state.repair_note.reset();
  // Makes an upload still under way belong to an old run.
  ++state.troubleshoot_run;
  ++state.troubleshoot_changes;
}

// The previous run stays in the state until the new result arrives, so there is something to show
// meanwhile.
bool start_troubleshoot(TroubleshootState& state, TroubleshootInputs inputs) {
  if (state.worker || state.upload_worker) return false;
  ++state.troubleshoot_run;
  state.repairing = false;
  // The inputs move into the worker's function, so the thread does not touch the state; mutable is
  // needed to move them out again.
  state.worker = start_worker<TroubleshootEvent>(
      kTroubleshootWorker, [inputs = std::move(inputs)](WorkerContext<TroubleshootEvent> context) mutable {
        run_troubleshoot_worker(std::move(context), std::move(inputs));
      });
  ++state.troubleshoot_changes;
  return true;
}

bool start_repair(TroubleshootState& state, RepairInputs inputs) {
  if (state.worker || state.upload_worker) return false;
  ++state.troubleshoot_run;
  // The old message and note go now, so they do not stand beside a repair still in progress.
  state.repair_message.reset();
  state.repair_note.reset();
  state.repairing = true;
  state.worker = start_worker<TroubleshootEvent>(
      kTroubleshootWorker, [inputs = std::move(inputs)](WorkerContext<TroubleshootEvent> context) mutable {
        run_repair_worker(std::move(context), std::move(inputs));
      });
  ++state.troubleshoot_changes;
  return true;
}

// Needs a finished run, since there is no report to send without one.
bool start_report_upload(TroubleshootState& state, ReportUpload upload) {
  if (state.worker || state.upload_worker || !state.last_run || state.report_upload_status == ReportUploadStatus::Sending) {
    return false;
  }
  // Copied here for the worker, because the state's number may change while the upload is running.
  const std::uint64_t run = state.troubleshoot_run;
  state.upload_worker = start_worker<UploadResult>(
      kTroubleshootUploadWorker, [upload = std::move(upload), run](WorkerContext<UploadResult> context) mutable {
        if (auto outcome = send_diagnostics_report(std::move(upload), *context.cancel)) {
          context.results.send(UploadResult{run, std::move(*outcome)});
        }
      });
  state.report_upload_status = ReportUploadStatus::Sending;
  ++state.troubleshoot_changes;
  return true;
}

// Both pumps are called before the results are combined; joining the calls directly with || would
// skip the upload whenever the checks had news.
bool pump_troubleshooting(TroubleshootState& state, const Clock& clock) {
  const bool checks = pump_checks_worker(state, clock);
  const bool upload = pump_upload_worker(state, clock);
  return checks || upload;
}

// Drops both workers without taking their results or touching the rest of the state, unlike
// cancel_troubleshooting.
void release_troubleshooting(TroubleshootState& state) {
  drop_troubleshoot_worker(state.worker);
  drop_troubleshoot_upload_worker(state.upload_worker);
}

}  // namespace tandor::tray
