#pragma once
// The troubleshooting block of Settings: the local checks' last result and the run controls.

#include <memory>
#include <string_view>
#include <vector>

#include "platform/ui/element.hpp"
#include "tray/src/client/tandor.hpp"
#include "tray/src/i18n/ui_strings.hpp"

namespace tandor::tray {

// The rows of the HELP section: the header, the last run's results when there is one, the footer.
std::vector<ui::Element> render_troubleshoot_panel(const std::shared_ptr<Tandor>& model, ui::Window& window);

// The line under the title: stopping, fixing, checking, never run, or the results' heading.
std::string_view troubleshoot_status_line(const TroubleshootState& state, const UiStrings& s);
// The one-line verdict over a run's checks and its latest connection.
std::string_view troubleshoot_summary(const TroubleshootRun& run, const UiStrings& s);

}  // namespace tandor::tray
