#pragma once
// Sizes of the Home views in the framework's root text size (16 px) and the strings table.

#include "tray/src/i18n/ui_strings.hpp"

namespace tandor::tray {

inline constexpr float rem(float r) { return r * 16.0f; }

inline std::string_view home_text(Language language, std::size_t row) { return ui_strings_for(language)[row]; }

}  // namespace tandor::tray
