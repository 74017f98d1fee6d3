#include "tray/src/view/troubleshoot_panel.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/ui/window.hpp"
#include "tray/src/supervisor/engine_command.hpp"
#include "tray/src/ui/buttons.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/text_styles.hpp"
#include "tray/src/view/listener.hpp"

namespace tandor::tray {
namespace {

using palette::color;

bool stopping(const TroubleshootState& t) { return t.worker && t.worker->stop_requested_at.has_value(); }

std::size_t check_label_entry(std::string_view id) {
  for (std::size_t i = 0; i < kTroubleshootChecks.size(); ++i)
    if (kTroubleshootChecks[i].id == id) return 187 + i;
  return 187;
}

std::uint32_t status_colour(CheckStatus status) {
  switch (status) {
    case CheckStatus::Pass: return palette::kLive;
    case CheckStatus::Fail: return palette::kError;
    default: return palette::kTextSecondary;
  }
}

std::string_view status_word(CheckStatus status, const UiStrings& s) {
  switch (status) {
    case CheckStatus::Pass: return s[183];
    case CheckStatus::Fail: return s[184];
    default: return s[185];
  }
}

ui::Element check_row(const TroubleshootCheck& check, const UiStrings& s) {
  const std::uint32_t colour = status_colour(check.status);
  return ui::div().flex_row().items_center().gap(8).child(status_dot(colour)).child(
      colored_text(fmt::format("{} \u00B7 {}", s[check_label_entry(check.id)], status_word(check.status, s)), colour)
          .text_size(12));
}

}  // namespace

std::string_view troubleshoot_status_line(const TroubleshootState& t, const UiStrings& s) {
  if (stopping(t)) return s[174];
  if (t.worker) return s[176];
  if (!t.last_run) return s[178];
  return s[177];
}

std::string_view troubleshoot_summary(const TroubleshootRun& run, const UiStrings& s) {
  const bool all_pass =
      std::all_of(run.checks.begin(), run.checks.end(), [](const TroubleshootCheck& c) { return c.status == CheckStatus::Pass; });
  if (all_pass) {
    const bool problem = run.summary.latest && run.summary.latest->outcome == ConnectionOutcome::Failed;
    return problem ? s[179] : s[180];
  }
  const bool any_fail =
      std::any_of(run.checks.begin(), run.checks.end(), [](const TroubleshootCheck& c) { return c.status == CheckStatus::Fail; });
  return any_fail ? s[181] : s[182];
}

void press_run_troubleshoot(Tandor& model) {
  TroubleshootState& t = model.troubleshoot;
  if (t.worker) {
    request_worker_stop(*t.worker, model.clock);
    return;
  }
  if (t.upload_worker) return;
  auto command = engine_command();
  if (!command) {
    show_error_notice(model, command.error().message());
    return;
  }
  // The relay address is one argument of its own, never part of a command text.
  command->argv.insert(command->argv.end(), {"troubleshoot", "--server", model.relay_url});
  if (start_troubleshoot(t, TroubleshootInputs{std::move(*command), media_diagnostics_dir()})) model.notice.reset();
}

ui::Element render_troubleshoot_panel(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  const TroubleshootState& t = model->troubleshoot;
  const UiStrings& s = ui_strings_for(model->language);
  const bool running = t.worker.has_value();
  std::string_view label = running ? (stopping(t) ? s[174] : s[132]) : (t.last_run ? s[133] : s[134]);
  ui::Element button = action_button(window, "run-troubleshoot", stable_width_label(label, {s[134], s[133], s[132], s[174]}))
                           .h(30)
                           .px(12);
  if (stopping(t))
    button = disabled_look(std::move(button));
  else
    button.on_click(view_click(model, kNoClick, [](Tandor& m) { press_run_troubleshoot(m); }));

  ui::Element panel = ui::div().id("troubleshoot-panel").flex_col().gap(10).padding({12, 16, 12, 16})
      .child(ui::div().flex_row().items_center().justify_between().gap(12)
                 .child(ui::div().flex_col()
                            .child(label_text(s[121]))
                            .child(ui::div().id("troubleshoot-status").h(32).flex().items_center().text_size(12)
                                       .text_color(color(palette::kTextSecondary))
                                       .child(ui::text(std::string(troubleshoot_status_line(t, s))))))
                 .child(std::move(button)));
  if (!t.last_run) return panel;
  ui::Element results = ui::div().id("troubleshoot-results").flex_col().gap(6).opacity(running ? 0.45f : 1.0f)
      .child(mono_text_str(s[122], palette::kTextMuted));
  const std::string_view summary = troubleshoot_summary(*t.last_run, s);
  results.child(colored_text_str(summary, summary == s[180] ? palette::kLive : palette::kError).text_size(12).font_weight(500));
  results.child(mono_text_str(s[129], palette::kTextMuted));
  for (const TroubleshootCheck& check : t.last_run->checks) results.child(check_row(check, s));
  return panel.child(std::move(results));
}

}  // namespace tandor::tray
