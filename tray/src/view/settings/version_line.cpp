/*
 * Fills the localized version template in two passes, the version first and the shortened build id
 * into what that leaves.
 */
#include "tray/src/view/settings/version_line.hpp"

#include "tray/src/i18n/fill_template.hpp"
#include "tray/src/supervisor/engine_command.hpp"

namespace tandor::tray {

std::string settings_version_line(const UiStrings& strings, std::string_view version, std::string_view build_id) {
  return fill_template_display(fill_template_display(strings[UiText::VersionLine], version), short_build_id(build_id));
}

}  // namespace tandor::tray
