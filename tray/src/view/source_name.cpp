/*
 * Makes the two text lines that describe a source, its title or program name and its program with
 * size, both relying on display_process_name.
 */
#include "tray/src/view/source_name.hpp"

#include <QString>
#include <fmt/format.h>

#include "common/unicode.hpp"

namespace tandor::tray {

std::string display_process_name(std::string_view process) {
  if (process.size() > 3 && process.ends_with(".exe")) process.remove_suffix(4);
  std::size_t rest = 0;
  // Moves rest past the first character, whatever its length in bytes: "élan" gives 2, and the
  // tail "lan" is appended unchanged to "É".
  const auto first = unicode::decode_next(process, rest);
  // A name that does not start with a whole character is shown as it came.
  if (!first) return std::string(process);
  std::string head;
  unicode::append_utf8(head, *first);
  std::string name = QString::fromUtf8(head.data(), static_cast<qsizetype>(head.size())).toUpper().toStdString();
  name.append(process.substr(rest));
  return name;
}

std::string source_display_name(const WindowTarget& target) {
  return target.title.empty() ? display_process_name(target.process) : target.title;
}

std::string source_process_line(const WindowTarget& target) {
  return fmt::format("{} \u00B7 {}\u00D7{}", display_process_name(target.process), target.width, target.height);
}

}  // namespace tandor::tray
