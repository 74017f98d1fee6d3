/*
 * Translates a UI text by finding its exact English wording and taking the entry at the same index
 * in the other language's table.
 */
#include "tray/src/friends/friends_text.hpp"

#include "tray/src/i18n/ui_strings.hpp"

namespace tandor::tray {

std::string_view localized(Language language, std::string_view english) {
  const auto& en = ui_strings_for(Language::English).entries;
  for (std::size_t i = 0; i < en.size(); ++i) {
    if (en[i] == english) return ui_strings_for(language).entries[i];
  }
  return english;
}

}  // namespace tandor::tray
