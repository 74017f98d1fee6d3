#pragma once
// The interface texts in both languages, one fixed table each, in the same order: entry N of one
// is the translation of entry N of the other and has as many "{}" placeholders.

#include <array>
#include <cstddef>
#include <string_view>

#include "tray/src/i18n/language.hpp"

namespace tandor::tray {

inline constexpr std::size_t kUiStringCount = 247;
using UiStrings = std::array<std::string_view, kUiStringCount>;

// The table of `language`; static data, so choosing and indexing it allocates nothing.
const UiStrings& ui_strings_for(Language language);

}  // namespace tandor::tray
