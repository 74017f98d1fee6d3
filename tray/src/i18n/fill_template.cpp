/*
 * Puts a value in place of the first "{}" in a text. The variants turn their argument into text
 * and end in fill_template(), which searches the template itself, so other braces in it are plain
 * text.
 */
#include "tray/src/i18n/fill_template.hpp"

#include <fmt/format.h>

namespace tandor::tray {

std::string fill_template(std::string_view templ, std::string_view value) {
  const auto at = templ.find("{}");
  // Without a marker the template comes back unchanged and the value is dropped.
  if (at == std::string_view::npos) return std::string(templ);
  std::string out;
  // The marker's two characters go: "Hi {}!" with "Bob" needs 6 - 2 + 3 = 7.
  out.reserve(templ.size() - 2 + value.size());
  out.append(templ.substr(0, at));
  out.append(value);
  out.append(templ.substr(at + 2));
  return out;
}

std::string fill_template_error(std::string_view templ, Error error) { return fill_template(templ, error.message()); }

std::string fill_template_error_chain(std::string_view templ, const Error& error) {
  return fill_template(templ, error.full());
}

std::string fill_template_string(std::string_view templ, std::string value) { return fill_template(templ, value); }

std::string fill_template_ref(std::string_view templ, const VersionDisplay& version) {
  // Empty parts leave out their sign too: 1.2.3 with pre-release "rc.1" and build "7" gives
  // "1.2.3-rc.1+7", without them "1.2.3".
  std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
  if (!version.pre_release.empty()) text += fmt::format("-{}", version.pre_release);
  if (!version.build.empty()) text += fmt::format("+{}", version.build);
  return fill_template(templ, text);
}

std::string fill_template_string_ref(std::string_view templ, const std::string& value) {
  return fill_template(templ, value);
}

std::string fill_template_display(std::string_view templ, std::string_view value) { return fill_template(templ, value); }

std::string fill_template_value(std::string_view templ, std::uint64_t count) { return fill_template_u64(templ, count); }

std::string fill_template_i32(std::string_view templ, std::int32_t value) {
  return fill_template(templ, fmt::format("{}", value));
}

std::string fill_template_u64(std::string_view templ, std::uint64_t value) {
  return fill_template(templ, fmt::format("{}", value));
}

}  // namespace tandor::tray
