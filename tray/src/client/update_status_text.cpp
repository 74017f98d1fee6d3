/*
 * Turns the update controller's state into a status line and a button. Both functions test the
 * state's alternatives in turn and end in a fallback for whatever is left. They only read the
 * controller, and the caller passes the time in, so the age shown moves on only when the text is
 * built again.
 */
#include "tray/src/client/update_status_text.hpp"

#include "tray/src/i18n/fill_template.hpp"

namespace tandor::tray {
namespace {

// Whole units, rounded down: 119 s is still one minute, 120 s gives 2 minutes, 3599 s gives 59
// minutes and 7200 s gives 2 hours. Hours are the largest unit, so two days read as 48 hours.
std::string age_text(std::uint64_t s, const UiStrings& t) {
  if (s < 60) return std::string(t[UiText::JustNow]);
  if (s < 120) return std::string(t[UiText::OneMinuteAgo]);
  if (s < 3600) return fill_template_u64(t[UiText::MinutesAgo], s / 60);
  if (s < 7200) return std::string(t[UiText::OneHourAgo]);
  return fill_template_u64(t[UiText::HoursAgo], s / 3600);
}

}  // namespace

std::string update_status_text(const UpdateController& update, const UiStrings& t, Clock::MonotonicTime now) {
  const UpdateState& state = update.state;
  if (std::holds_alternative<UpdateChecking>(state)) return std::string(t[UiText::CheckingForUpdates]);
  if (std::holds_alternative<UpdateIsCurrent>(state)) {
    if (!update.last_success_at) return std::string(t[UiText::UpToDate]);
    const auto at = *update.last_success_at;
    // A check time later than `now` counts as age 0, which keeps a negative difference from
    // turning into a huge unsigned number.
    const std::uint64_t s =
        now < at ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - at).count());
    return fill_template_string(t[UiText::UpToDateLastChecked], age_text(s, t));
  }
  if (const auto* offered = std::get_if<UpdateOffered>(&state))
    return fill_template(t[UiText::VersionIsAvailable], offered->offer.version.text());
  if (const auto* down = std::get_if<UpdateDownloading>(&state))
    return fill_template(t[UiText::DownloadingVersion], down->offer.version.text());
  if (const auto* failed = std::get_if<UpdateFailedState>(&state)) return std::string(localize_update_message(t, failed->text));
  return std::string(t[UiText::AutomaticUpdatesOff]);
}

UpdateButton update_button(const UpdateController& update, const UiStrings& t) {
  const UpdateState& state = update.state;
  // A worker still held keeps "check now" unavailable even when the state is already current or
  // failed.
  const bool idle = !update.worker.has_value();
  if (std::holds_alternative<UpdateChecking>(state)) return {t[UiText::UpdateButtonChecking], false};
  if (std::holds_alternative<UpdateOffered>(state)) return {t[UiText::UpdateNow], true};
  if (std::holds_alternative<UpdateDownloading>(state)) return {t[UiText::UpdateButtonDownloading], false};
  if (std::holds_alternative<UpdateIsCurrent>(state) || std::holds_alternative<UpdateFailedState>(state))
    return {t[UiText::CheckNow], idle};
  return {t[UiText::CheckNow], false};
}

}  // namespace tandor::tray
