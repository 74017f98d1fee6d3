/*
 * Converts between the language value, its preferences text and locale names. Preference texts
 * must match exactly, case included, while a locale name is judged by its first two letters alone.
 */
#include "tray/src/i18n/language.hpp"

#include "common/unicode.hpp"
#include "platform/desktop/locale.hpp"

namespace tandor::tray {

std::string_view language_preference_text(Language language) { return is_portuguese(language) ? "pt-BR" : "en"; }

std::optional<Language> language_from_preference_text(std::string_view text) {
  if (text == "en") return Language::English;
  if (text == "pt-BR") return Language::BrazilianPortuguese;
  return std::nullopt;
}

Language language_for_locale_name(std::string_view name) {
  const std::string valid = unicode::replace_invalid_utf8(name);
  const std::string_view trimmed = unicode::trim_white_space(valid);
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // The size test keeps both indexes in range, so an empty or one-letter name falls through to
  // English. " PT_br" matches once trimmed.
  if (trimmed.size() >= 2 && lower(trimmed[0]) == 'p' && lower(trimmed[1]) == 't') return Language::BrazilianPortuguese;
  return Language::English;
}

Language detect_system_language() { return language_for_locale_name(platform::user_locale()); }

}  // namespace tandor::tray
