/*
 * Handles presses on the troubleshooting controls by starting or stopping background work recorded
 * in the shared TroubleshootState. Run and repair ask hooks.prepare_engine for a command, add
 * their arguments and pass it to a start function; sending and copying compose a text from the
 * stored result instead. Apart from copying, the handlers look at worker and upload_worker first,
 * so a press never starts work beside work that is still there. Paths that write a stop, a failure
 * or a sign-in demand into the state also raise troubleshoot_changes.
 */
#include "tray/src/view/troubleshoot_actions.hpp"

#include <algorithm>

#include "tray/src/client/notice.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/supervisor/engine_command.hpp"
#include "tray/src/troubleshoot/troubleshoot_report.hpp"

namespace tandor::tray {
namespace {

void add_checks_arguments(process::ChildCommand& command, const std::string& relay_url) {
  // The relay address is one argument of its own, never part of a command text.
  command.argv.insert(command.argv.end(), {"troubleshoot", "--server", relay_url});
}

// Both conditions must hold on the same row: a firewall check that merely could not be verified,
// or an empty list, gives false.
bool repairable_firewall_failure(const TroubleshootRun& run) {
  auto row = std::find_if(run.checks.begin(), run.checks.end(), [](const TroubleshootCheck& c) {
    return c.id == "firewall" && c.status == CheckStatus::Fail;
  });
  return row != run.checks.end() && row->repairable;
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

void store_repair_error(TroubleshootState& t, std::string_view message) {
  t.repair_message = std::string(message);
  t.repair_success = false;
  ++t.troubleshoot_changes;
}

}  // namespace

void press_run_troubleshoot(Tandor& model) {
  TroubleshootState& t = model.troubleshoot;
  if (t.worker || t.upload_worker) {
    // Also reached when only an upload runs, so t.worker can be empty here.
    request_worker_stop(t.worker, model.clock);
    if (t.upload_worker) {
      request_worker_stop(t.upload_worker, model.clock);
      t.report_upload_status = ReportUploadStatus::Stopping;
      t.support_reference.reset();
    }
    ++t.troubleshoot_changes;
    return;
  }
  auto command = model.hooks.prepare_engine();
  if (!command) {
    // A new result: results of earlier work no longer apply to it.
    ++t.troubleshoot_run;
    t.last_run = TroubleshootRun{unix_millis(model.clock.wall_now()), failed_check_rows(kChecksRunFailure), {}, {}};
    // Ready lifts the block that Sent puts on press_send_troubleshoot_report, so this new result
    // can be sent too.
    t.report_upload_status = ReportUploadStatus::Ready;
    t.support_reference.reset();
    t.repair_message.reset();
    t.repair_note.reset();
    ++t.troubleshoot_changes;
    return;
  }
  add_checks_arguments(*command, model.relay_url);
  if (start_troubleshoot(t, TroubleshootInputs{std::move(*command), media_diagnostics_dir()})) model.notice.reset();
}

void press_repair_network(Tandor& model) {
  TroubleshootState& t = model.troubleshoot;
  if (t.worker || t.upload_worker || !t.last_run || !repairable_firewall_failure(*t.last_run)) return;
  auto repair = model.hooks.prepare_engine();
  if (!repair) return store_repair_error(t, "Could not start the repair. Please try again.");
  repair->argv.push_back("repair-network");
  // Both commands are prepared before anything starts; if this one fails, no repair runs without
  // its verification.
  auto verify = model.hooks.prepare_engine();
  if (!verify) return store_repair_error(t, "Could not run verification checks. Please try again.");
  add_checks_arguments(*verify, model.relay_url);
  start_repair(t, RepairInputs{std::move(*repair), std::move(*verify), media_diagnostics_dir()});
}

void press_send_troubleshoot_report(Tandor& model) {
  TroubleshootState& t = model.troubleshoot;
  if (t.worker || t.upload_worker || !t.last_run || t.report_upload_status == ReportUploadStatus::Sent) return;
  // A token of spaces or line ends counts as signed out, just like an empty one.
  if (!model.session || blank(model.session->token)) {
    t.report_upload_status = ReportUploadStatus::SignInNeeded;
    ++t.troubleshoot_changes;
    return;
  }
  auto report = compose_troubleshoot_report(t, short_build_id(client_build_id()));
  if (!report) return;
  // The earlier support reference is dropped only once a new upload has begun; if the start is
  // refused, it stays.
  if (start_report_upload(t, ReportUpload{std::move(*report), model.relay_url, model.session->token, media_diagnostics_dir()})) {
    t.support_reference.reset();
    model.notice.reset();
  }
}

void press_copy_troubleshoot(Tandor& model) {
  auto report = compose_troubleshoot_report(model.troubleshoot, short_build_id(client_build_id()));
  if (!report) return;
  if (model.hooks.set_clipboard_text) model.hooks.set_clipboard_text(*report);
  show_notice(model, NoticeKind::Info, ui_text(model.language, UiText::TroubleshootingReportCopied));
}

}  // namespace tandor::tray
