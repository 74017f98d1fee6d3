#pragma once
// The one-line update status of Settings and the tray, in the current language.

#include <string>

#include "common/clock.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/update/update_state.hpp"

namespace tandor::tray {

std::string update_status_text(const UpdateController& update, const UiStrings& strings, Clock::MonotonicTime now);

// The update button's label and whether it takes a click.
struct UpdateButton {
  std::string_view label;
  bool available = false;
};
UpdateButton update_button(const UpdateController& update, const UiStrings& strings);

}  // namespace tandor::tray
