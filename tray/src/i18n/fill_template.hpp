#pragma once
// Putting one value into a text template: the first "{}" is replaced by the value's display text
// and everything else is copied as it is. Templates with several placeholders are filled by
// calling these one after the other; there is no other brace syntax.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tandor::tray {

// A semantic version as it is shown: "1.2.3", then "-pre" and "+build" when present.
struct VersionDisplay {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string_view pre_release;
  std::string_view build;
};

std::string fill_template(std::string_view templ, std::string_view value);

// Shows only the error's own outermost message, never its causes.
std::string fill_template_error(std::string_view templ, Error error);
// The whole chain, for notices whose cause is what the person can act on (a file that is a
// folder, a permission, where a parse stopped).
std::string fill_template_error_chain(std::string_view templ, const Error& error);
std::string fill_template_string(std::string_view templ, std::string value);
std::string fill_template_ref(std::string_view templ, const VersionDisplay& version);
std::string fill_template_string_ref(std::string_view templ, const std::string& value);
std::string fill_template_display(std::string_view templ, std::string_view value);
std::string fill_template_value(std::string_view templ, std::uint64_t count);
std::string fill_template_i32(std::string_view templ, std::int32_t value);
std::string fill_template_u64(std::string_view templ, std::uint64_t value);

}  // namespace tandor::tray
