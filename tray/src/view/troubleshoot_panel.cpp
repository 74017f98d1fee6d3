/*
 * Builds the troubleshooting block from the current TroubleshootState, which the code here only
 * reads. render_troubleshoot_panel makes the header with the run button, adds results_section when
 * a result is stored, and ends with the footer; the results in turn are made of check rows, the
 * fix row, the report row and the report status. Clicks leave through panel_button to the press
 * handlers, which change the state for a later rendering. The helpers stopping and busy decide
 * labels and enabled buttons throughout, so a button's look and what its handler accepts have to
 * be kept in step.
 */
#include "tray/src/view/troubleshoot_panel.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "platform/ui/window.hpp"
#include "tray/src/i18n/fill_template.hpp"
#include "tray/src/troubleshoot/logs/media_log_files.hpp"
#include "tray/src/ui/buttons.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/text_styles.hpp"
#include "tray/src/view/listener.hpp"
#include "tray/src/view/troubleshoot_actions.hpp"

namespace tandor::tray {
namespace {

using palette::color;

// True from the stop request until the worker is gone. Each worker is tested before its field is
// read, so either may be empty.
bool stopping(const TroubleshootState& t) {
  return (t.worker && t.worker->stop_requested_at) || (t.upload_worker && t.upload_worker->stop_requested_at);
}

// Each check's label, in the order of the checks.
constexpr std::array kCheckLabels{UiText::TandorSetupCheck,      UiText::ScreenSharingCheck, UiText::SendingVideoCheck,
                                  UiText::PlayingVideoCheck,     UiText::SoundCheck,         UiText::TandorConnectionCheck,
                                  UiText::NetworkCheck,          UiText::ConnectionOptionsCheck,
                                  UiText::ConnectionSettingsCheck};
// The labels are matched to the checks by position. This catches a differing count, such as a
// tenth check without a label, but not a changed order: moving a check means moving its label too.
static_assert(kCheckLabels.size() == kTroubleshootChecks.size());

// The label of a known check id; other ids have no label.
std::optional<UiText> check_label(std::string_view id) {
  for (std::size_t i = 0; i < kTroubleshootChecks.size(); ++i)
    if (kTroubleshootChecks[i].id == id) return kCheckLabels[i];
  return std::nullopt;
}

// A check that could not be carried out gets the error colour as well; only the words of
// status_word tell it from a failed one.
std::uint32_t status_colour(CheckStatus status) { return status == CheckStatus::Pass ? palette::kLive : palette::kError; }

std::string_view status_word(CheckStatus status, const UiStrings& s) {
  switch (status) {
    case CheckStatus::Pass: return s[UiText::CheckLooksGood];
    case CheckStatus::Fail: return s[UiText::CheckNeedsAttention];
    default: return s[UiText::CouldNotCheck];
  }
}

// Disables the fix and send buttons while either worker exists. The run button goes by stopping
// alone, because during work it serves as the cancel button.
bool busy(const TroubleshootState& t) { return stopping(t) || t.worker || t.upload_worker; }

// A button that carries its handler when enabled and the disabled look otherwise.
ui::Element panel_button(ui::Element button, bool enabled, const std::shared_ptr<Tandor>& model, std::uint8_t click,
                         void (*press)(Tandor&)) {
  // A disabled button gets neither a tab stop nor a click handler here.
  if (!enabled) return disabled_look(std::move(button));
  // The function pointer is copied into the handler, which therefore holds no reference to this
  // call's locals and can run after it has returned.
  button.tab_stop(0).on_click(view_click(model, click, [press](Tandor& m) { press(m); }));
  return button;
}

ui::Element fix_row(const std::shared_ptr<Tandor>& model, ui::Window& window, const UiStrings& s) {
  const TroubleshootState& t = model->troubleshoot;
  // Stopping is asked first: a repair that was told to stop still has its worker and its repairing
  // flag, and would otherwise read as fixing.
  const std::string_view label = stopping(t)                 ? s[UiText::TroubleshootStopping]
                                 : (t.worker && t.repairing) ? s[UiText::Fixing]
                                                             : s[UiText::FixConnection];
  // The list repeats each label the choice above can give, so a label added there belongs here
  // too.
  ui::Element fix = action_button(window, "repair-network",
                                  stable_width_label(label, {s[UiText::FixConnection], s[UiText::Fixing],
                                                             s[UiText::TroubleshootStopping]}))
                        .h(30)
                        .px(12);
  return ui::div().flex_row().items_center().justify_between().gap(12).padding({0, 0, 0, 14})
      .child(colored_text_str(s[UiText::WindowsMayAskPermission], palette::kTextSecondary).text_size(12))
      .child(panel_button(std::move(fix), !busy(t), model, 2, press_repair_network));
}

// What the user can do about a check that did not pass; nothing for a pass.
std::string_view check_hint(const TroubleshootCheck& check, const UiStrings& s, Language language) {
  // The empty text makes check_row leave out the hint line.
  if (check.status == CheckStatus::Pass) return {};
  // A detail with a known sentence goes before the hints by id. The comparison is with the whole
  // English sentence even when the Portuguese one is shown, so a detail that differs by one
  // character falls through to the hints below.
  for (const ToldCheckDetail& told : kToldCheckDetails)
    if (check.detail == told.english) return is_portuguese(language) ? told.portuguese : told.english;
  // With passes gone, false here means that the check gave no verdict. An "ice" check, for
  // example, suggests another network when it failed, and otherwise says that the network result
  // is inconclusive.
  const bool failed = check.status == CheckStatus::Fail;
  const std::string_view id = check.id;
  if (id == "runtime" || id == "capture" || id == "audio")
    return failed ? s[UiText::ReinstallTandorHint] : s[UiText::TryCheckAgainLaterHint];
  if (id == "encoder" || id == "decoder") return failed ? s[UiText::GraphicsDriverHint] : s[UiText::TryCheckAgainLaterHint];
  if (id == "signalling") return failed ? s[UiText::CheckInternetHint] : s[UiText::TryCheckAgainLaterHint];
  if (id == "stun" || id == "ice") return failed ? s[UiText::TryAnotherNetworkHint] : s[UiText::NetworkInconclusiveHint];
  if (id == "firewall") {
    if (failed) return check.repairable ? s[UiText::SelectFixConnection] : s[UiText::WindowsSettingsHint];
    return s[UiText::FirewallUnverifiedHint];
  }
  // An id not handled above still gets a general hint.
  return failed ? s[UiText::TryAgainHint] : s[UiText::TryCheckAgainLaterHint];
}

// A relay behind a proxy that keeps upgrades back: the engine's detail names the answer and the
// mend, which no fixed hint can.
std::string shown_hint(const TroubleshootCheck& check, const UiStrings& s, Language language) {
  // Asked before check_hint, whose fixed internet hint would otherwise answer each failed
  // signalling check. When told_not_upgraded gives nothing, that hint is still used.
  if (check.id == "signalling" && check.status == CheckStatus::Fail) {
    if (auto told = told_not_upgraded(check.detail, is_portuguese(language))) return std::move(*told);
  }
  return std::string(check_hint(check, s, language));
}

// The status line, the hint when there is one, and for a repairable firewall failure the Fix row.
ui::Element check_row(const std::shared_ptr<Tandor>& model, ui::Window& window, const TroubleshootCheck& check,
                      const UiStrings& s) {
  const std::uint32_t colour = status_colour(check.status);
  const std::optional<UiText> label_name = check_label(check.id);
  // A check with an unknown id keeps its row and its status; only the label before the dot is
  // empty.
  const std::string_view label = label_name ? s[*label_name] : std::string_view{};
  ui::Element row = ui::div().id(fmt::format("check-{}", check.id)).flex_col().gap(2).min_w(ui::px(0)).child(
      ui::div().flex_row().items_center().gap(8).child(status_dot(colour)).child(
          colored_text(fmt::format("{} \u00B7 {}", label, status_word(check.status, s)), colour).text_size(12)));
  if (std::string hint = shown_hint(check, s, model->language); !hint.empty())
    row.child(colored_text(std::move(hint), palette::kTextSecondary).text_size(12).padding({0, 0, 0, 14}));
  // The same condition makes check_hint tell the user to select the fix button, unless a known
  // detail sentence came first. press_repair_network tests it again on the stored run, so a change
  // here needs one there.
  if (check.id == "firewall" && check.status == CheckStatus::Fail && check.repairable) row.child(fix_row(model, window, s));
  return row;
}

// "LAST RUN" and the other headings of the results.
ui::Element section_label(std::string_view text) { return mono_text_str(text, palette::kTextMuted).padding({4, 0, 0, 0}); }

// The headline and detail of the last recorded connection attempt; the age text stays English.
ui::Element last_connection(const TroubleshootRun& run, std::uint64_t now_ms, const UiStrings& s) {
  // These values stand when no attempt is recorded. An attempt that neither succeeded nor failed
  // keeps the headline and colour, but its age replaces the detail.
  std::string_view headline = s[UiText::NoCompletedConnectionCheck];
  std::uint32_t colour = palette::kTextSecondary;
  std::string detail(s[UiText::TryAStreamThenTroubleshoot]);
  if (const auto& latest = run.summary.latest) {
    const std::string age = describe_log_age(latest->at_unix_ms, now_ms);
    detail = age + ".";
    if (latest->outcome == ConnectionOutcome::Established) {
      headline = s[UiText::ConnectionEstablished];
      colour = palette::kLive;
    } else if (latest->outcome == ConnectionOutcome::Failed) {
      headline = s[UiText::LastStreamHadAProblem];
      colour = palette::kError;
      detail = fill_template_string(s[UiText::LastAttemptFailedDetail], age);
    }
  }
  return ui::div().id("troubleshoot-connection").flex_col().gap(6)
      .child(colored_text_str(headline, colour).text_size(12))
      .child(colored_text(detail, palette::kTextSecondary).text_size(12));
}

ui::Element report_status(const TroubleshootState& t, const UiStrings& s) {
  // The minimum height keeps the line's room when there is no text, so a status that appears does
  // not push the layout down.
  ui::Element holder = ui::div().id("troubleshoot-report-status").min_h(ui::px(16)).text_size(12);
  // A requested stop outranks the stored upload status for as long as the upload worker exists.
  if (t.upload_worker && t.upload_worker->stop_requested_at)
    return holder.child(colored_text_str(s[UiText::ReportStopping], palette::kTextSecondary));
  switch (t.report_upload_status) {
    case ReportUploadStatus::Sending: return holder.child(colored_text_str(s[UiText::ReportSending], palette::kTextSecondary));
    case ReportUploadStatus::Sent: return holder.child(colored_text_str(s[UiText::ReportSentThanks], palette::kLive));
    case ReportUploadStatus::Failed: return holder.child(colored_text_str(s[UiText::ReportSendFailed], palette::kError));
    case ReportUploadStatus::SignInNeeded: return holder.child(colored_text_str(s[UiText::SignInToSendReport], palette::kError));
    default: return holder;
  }
}

ui::Element report_row(const std::shared_ptr<Tandor>& model, ui::Window& window, const UiStrings& s) {
  const TroubleshootState& t = model->troubleshoot;
  const bool sent = t.report_upload_status == ReportUploadStatus::Sent;
  // The first case covers both workers, so this button also reads as stopping while the checks are
  // being cancelled. A running upload comes before sent, which applies only once the worker is
  // gone.
  const std::string_view label = stopping(t)      ? s[UiText::TroubleshootStopping]
                                 : t.upload_worker ? s[UiText::SendReportSending]
                                 : sent            ? s[UiText::SendReportSent]
                                                   : s[UiText::SendReport];
  ui::Element send = action_button(window, "send-troubleshoot-report",
                                   stable_width_label(label, {s[UiText::SendReport], s[UiText::SendReportSending],
                                                              s[UiText::SendReportSent], s[UiText::TroubleshootStopping]}))
                         .h(30)
                         .px(12);
  ui::Element copy = text_button(window, "copy-troubleshoot", s[UiText::CopyReport]).h(30).px(12);
  // Sending is enabled under the conditions that press_send_troubleshoot_report accepts; a missing
  // sign-in is left to the handler, which then reports it. Copying only reads the stored result,
  // so it stays enabled during work.
  return ui::div().flex_row().items_center().gap(8).padding({4, 0, 0, 0})
      .child(panel_button(std::move(send), !sent && !busy(t), model, 2, press_send_troubleshoot_report))
      .child(panel_button(std::move(copy), true, model, 3, press_copy_troubleshoot));
}

ui::Element results_section(const std::shared_ptr<Tandor>& model, ui::Window& window, const UiStrings& s) {
  const TroubleshootState& t = model->troubleshoot;
  // The caller must make sure that last_run is set; there is no test here.
  const TroubleshootRun& run = *t.last_run;
  // During checks or a repair the previous results stay readable but dimmed to 0.45. An upload
  // does not dim them.
  ui::Element results = ui::div().id("troubleshoot-results").flex_col().gap(6).padding({12, 16, 12, 16})
      .opacity(t.worker ? 0.45f : 1.0f).child(section_label(s[UiText::LastRunHeading]));
  const std::string_view summary = troubleshoot_summary(run, s);
  // The colour follows from comparing the texts, not from the run. A translation that gave another
  // verdict the same wording as this one would turn that verdict green too.
  results.child(colored_text_str(summary, summary == s[UiText::EverythingLooksGood] ? palette::kLive : palette::kError)
                    .text_size(12)
                    .font_weight(500));
  results.child(section_label(s[UiText::LastConnectionHeading]));
  results.child(last_connection(run, unix_millis(model->clock.wall_now()), s));
  results.child(section_label(s[UiText::CurrentChecksHeading]));
  for (const TroubleshootCheck& check : run.checks) results.child(check_row(model, window, check, s));
  // Shown as stored, without going through the UI strings; repair_success only picks the colour.
  if (t.repair_message)
    results.child(colored_text(*t.repair_message, t.repair_success ? palette::kLive : palette::kError).text_size(12));
  results.child(ui::div().h(1).margin({6, 0, 6, 0}).bg(color(0x222226)));
  results.child(colored_text_str(s[UiText::ReportExplanation], palette::kTextSecondary).text_size(12));
  results.child(report_row(model, window, s));
  return results.child(report_status(t, s));
}

}  // namespace

std::string_view troubleshoot_status_line(const TroubleshootState& t, const UiStrings& s) {
  // This includes a stop asked of an upload. An upload that simply runs does not alter the line,
  // which then still introduces the results.
  if (stopping(t)) return s[UiText::TroubleshootStopping];
  if (t.worker) return t.repairing ? s[UiText::FixingConnectionSettings] : s[UiText::CheckingTandorAndConnection];
  if (!t.last_run) return s[UiText::HavingTroubleSharing];
  return s[UiText::HeresWhatWeFound];
}

std::string_view troubleshoot_summary(const TroubleshootRun& run, const UiStrings& s) {
  // For a run without rows this is true, so the latest connection alone decides the verdict.
  const bool all_pass =
      std::all_of(run.checks.begin(), run.checks.end(), [](const TroubleshootCheck& c) { return c.status == CheckStatus::Pass; });
  if (all_pass) {
    // The last connection counts only when the checks all passed; a failed or unfinished check
    // takes precedence over it.
    const bool problem = run.summary.latest && run.summary.latest->outcome == ConnectionOutcome::Failed;
    return problem ? s[UiText::LastConnectionNeedsAttention] : s[UiText::EverythingLooksGood];
  }
  const bool any_fail =
      std::any_of(run.checks.begin(), run.checks.end(), [](const TroubleshootCheck& c) { return c.status == CheckStatus::Fail; });
  // Eight passes and one check without a verdict read as incomplete; turn one of those passes into
  // a failure and the line asks for attention instead.
  return any_fail ? s[UiText::SomeChecksNeedAttention] : s[UiText::SomeChecksIncomplete];
}

std::vector<ui::Element> render_troubleshoot_panel(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  const TroubleshootState& t = model->troubleshoot;
  const UiStrings& s = ui_strings_for(model->language);
  const bool halting = stopping(t);
  // The order matters: a worker that is stopping still exists and would otherwise offer to cancel
  // again. Cancelling also covers an upload, as press_run_troubleshoot stops either worker.
  const std::string_view label = halting                         ? s[UiText::TroubleshootStopping]
                                 : (t.worker || t.upload_worker) ? s[UiText::CancelChecks]
                                 : t.last_run                    ? s[UiText::RunChecksAgain]
                                                                 : s[UiText::RunTroubleshoot];
  ui::Element button =
      action_button(window, "run-troubleshoot",
                    stable_width_label(label, {s[UiText::RunTroubleshoot], s[UiText::CancelChecks],
                                               s[UiText::TroubleshootStopping], s[UiText::RunChecksAgain]}))
          .h(30)
          .px(12);
  // Disabled only while stopping, so a second stop request cannot come from this button. During
  // other work it must stay enabled, or nothing in the panel could cancel that work.
  button = panel_button(std::move(button), !halting, model, kNoClick, press_run_troubleshoot);

  std::vector<ui::Element> rows;
  // The status text sits in a box of fixed height, so changing from one message to another does
  // not move the rows below.
  rows.push_back(ui::div().id("troubleshoot-header").flex_row().items_center().justify_between().gap(16)
                     .padding({12, 16, 12, 16})
                     .child(ui::div().flex_col().gap(2).min_w(ui::px(0))
                                .child(label_text(s[UiText::TroubleshootingTitle]))
                                .child(ui::div().id("troubleshoot-status").h(32).flex().items_center().text_size(12)
                                           .text_color(color(palette::kTextSecondary))
                                           .child(ui::text(std::string(troubleshoot_status_line(t, s))))))
                     .child(std::move(button)));
  // During the very first run there is no stored result yet, so only the header and the footer are
  // shown.
  if (t.last_run) rows.push_back(results_section(model, window, s));
  rows.push_back(ui::div().id("troubleshoot-footer").padding({12, 16, 12, 16})
                     .child(colored_text_str(s[UiText::TryAStreamWithAFriend], palette::kTextMuted).text_size(12)));
  return rows;
}

}  // namespace tandor::tray
