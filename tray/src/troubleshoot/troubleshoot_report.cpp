/*
 * Builds the report as a list of lines and joins them at the end, reading the state without
 * changing it. The checks and recent diagnostics come from the last run, while the support
 * reference and possibly the repair note come from the state around it. Empty entries in the list
 * become the blank lines between sections.
 */
#include "tray/src/troubleshoot/troubleshoot_report.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <vector>

#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/supervisor/engine_command.hpp"

namespace tandor::tray {
namespace {

// Gives the same three words that the check reader accepts. Inconclusive leaves the switch, so a
// value outside the enum would also end there.
std::string_view status_word(CheckStatus status) {
  switch (status) {
    case CheckStatus::Pass: return "pass";
    case CheckStatus::Fail: return "fail";
    case CheckStatus::Inconclusive: break;
  }
  return "inconclusive";
}

// The order of the tests decides. A failed latest connection changes the sentence only when all
// checks passed; with one inconclusive row and no failed one, the result is SomeChecksIncomplete
// regardless of that connection.
std::string_view summary_sentence(const TroubleshootRun& run) {
  const UiStrings& english = ui_strings_for(Language::English);
  auto all = [&](CheckStatus status) {
    return std::all_of(run.checks.begin(), run.checks.end(), [&](const auto& row) { return row.status == status; });
  };
  const bool any_fail = std::any_of(run.checks.begin(), run.checks.end(),
                                    [](const auto& row) { return row.status == CheckStatus::Fail; });
  const bool latest_failed = run.summary.latest && run.summary.latest->outcome == ConnectionOutcome::Failed;
  if (all(CheckStatus::Pass) && latest_failed) return english[UiText::LastConnectionNeedsAttention];
  if (all(CheckStatus::Pass)) return english[UiText::EverythingLooksGood];
  if (any_fail) return english[UiText::SomeChecksNeedAttention];
  return english[UiText::SomeChecksIncomplete];
}

}  // namespace

std::optional<std::string> compose_troubleshoot_report(const TroubleshootState& state, std::string_view short_build) {
  if (!state.last_run) return std::nullopt;
  const TroubleshootRun& run = *state.last_run;
  std::vector<std::string> lines{"Tandor troubleshoot report", fmt::format("Generated: {}", run.generated_at),
                                 fmt::format("Version: {}", kClientVersion), fmt::format("Build: {}", short_build)};
  // Present once a report of this run has been sent, so a copy made afterwards can be matched to
  // it.
  if (state.support_reference) lines.push_back("Support reference: " + *state.support_reference);
  lines.emplace_back();
  lines.push_back(fmt::format("Summary: {}", summary_sentence(run)));
  lines.emplace_back();
  // The state's note comes first because a stopped repair sets it without replacing the run; the
  // report then shows that note above the older checks. New checks clear it, and the run's own
  // note applies again.
  const std::optional<std::string>& note = state.repair_note ? state.repair_note : run.repair_note;
  if (note) {
    lines.emplace_back("Repair action");
    lines.push_back("- " + *note);
    lines.emplace_back();
  }
  lines.emplace_back("Current checks");
  for (const auto& row : run.checks) {
    lines.push_back(fmt::format("- {} ({}) [{}] {}", row.label, row.id, status_word(row.status), row.detail));
  }
  lines.emplace_back();
  lines.emplace_back("Recent diagnostics");
  for (const auto& line : run.summary.lines) lines.push_back("- " + line);
  // Keeps the section from standing empty when the log summary has no lines.
  if (run.summary.lines.empty()) lines.emplace_back("- No recent local diagnostics were found for this install.");
  lines.emplace_back();
  lines.emplace_back(
      "Limitations: these checks do not validate real capture content, physical playback output, or connection to "
      "your intended friend.");
  lines.emplace_back("Tandor currently has no TURN fallback; some networks cannot connect directly.");
  // Newlines go between lines only, so the text ends without one.
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace tandor::tray
