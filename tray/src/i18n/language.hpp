#pragma once
// The interface language: English or Brazilian Portuguese, chosen by the preferences or else by
// the user's locale.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tandor::tray {

enum class Language : std::uint8_t { English = 0, BrazilianPortuguese = 1 };

// Every choice between the two tests the byte for non-zero, so a stray byte still picks a table.
inline bool is_portuguese(Language language) { return static_cast<std::uint8_t>(language) != 0; }

// "en" or "pt-BR", as the preferences file holds it.
std::string_view language_preference_text(Language language);
// The language a preferences text names; nothing for any other text.
std::optional<Language> language_from_preference_text(std::string_view text);

// Any Portuguese locale name (pt_BR.UTF-8, pt-PT, PT) gives Brazilian Portuguese; anything else,
// an empty name included, gives English. Leading and trailing white space is ignored and bytes
// that are not UTF-8 count as U+FFFD.
Language language_for_locale_name(std::string_view name);

// The language of the user's locale (LC_ALL, then LC_MESSAGES, then LANG).
Language detect_system_language();

}  // namespace tandor::tray
