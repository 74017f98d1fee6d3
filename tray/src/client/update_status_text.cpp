#include "tray/src/client/update_status_text.hpp"

#include "tray/src/i18n/fill_template.hpp"

namespace tandor::tray {
namespace {

std::string age_text(std::uint64_t s, const UiStrings& t) {
  if (s < 60) return std::string(t[166]);
  if (s < 120) return std::string(t[167]);
  if (s < 3600) return fill_template_u64(t[168], s / 60);
  if (s < 7200) return std::string(t[169]);
  return fill_template_u64(t[170], s / 3600);
}

}  // namespace

std::string update_status_text(const UpdateController& update, const UiStrings& t, Clock::MonotonicTime now) {
  const UpdateState& state = update.state;
  if (std::holds_alternative<UpdateChecking>(state)) return std::string(t[161]);
  if (std::holds_alternative<UpdateIsCurrent>(state)) {
    if (!update.last_success_at) return std::string(t[164]);
    const auto at = *update.last_success_at;
    const std::uint64_t s =
        now < at ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - at).count());
    return fill_template_string(t[165], age_text(s, t));
  }
  if (const auto* offered = std::get_if<UpdateOffered>(&state)) return fill_template(t[163], offered->offer.version.text());
  if (const auto* down = std::get_if<UpdateDownloading>(&state)) return fill_template(t[162], down->offer.version.text());
  if (const auto* failed = std::get_if<UpdateFailedState>(&state)) return std::string(localize_update_message(t, failed->text));
  return std::string(t[160]);
}

UpdateButton update_button(const UpdateController& update, const UiStrings& t) {
  const UpdateState& state = update.state;
  const bool idle = !update.worker.has_value();
  if (std::holds_alternative<UpdateChecking>(state)) return {t[153], false};
  if (std::holds_alternative<UpdateOffered>(state)) return {t[150], true};
  if (std::holds_alternative<UpdateDownloading>(state)) return {t[154], false};
  if (std::holds_alternative<UpdateIsCurrent>(state) || std::holds_alternative<UpdateFailedState>(state))
    return {t[152], idle};
  return {t[152], false};
}

}  // namespace tandor::tray
