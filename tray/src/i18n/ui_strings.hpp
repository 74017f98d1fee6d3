#pragma once
// The interface texts in both languages, one fixed table each, in the same order: entry N of one
// is the translation of entry N of the other and has as many "{}" placeholders.

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "tray/src/i18n/language.hpp"
#include "tray/src/i18n/ui_text.hpp"

namespace tandor::tray {

inline constexpr std::size_t kUiStringCount = 248;

// A table is read by name; `entries` is there for what walks the whole table.
struct UiStrings {
  std::array<std::string_view, kUiStringCount> entries;

  constexpr std::string_view operator[](UiText text) const { return entries[std::to_underlying(text)]; }
};

// A name or a text added without the other does not build.
static_assert(std::to_underlying(UiText::Count) == kUiStringCount, "one UiText name for each table entry");

// The table of `language`; static data, so choosing and indexing it allocates nothing.
const UiStrings& ui_strings_for(Language language);

inline std::string_view ui_text(Language language, UiText text) { return ui_strings_for(language)[text]; }

}  // namespace tandor::tray
