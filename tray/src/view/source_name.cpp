#include "tray/src/view/source_name.hpp"

#include <cctype>

namespace tandor::tray {

std::string display_process_name(std::string_view process) {
  if (auto slash = process.find_last_of("/\\"); slash != std::string_view::npos) process.remove_prefix(slash + 1);
  if (process.size() >= 4) {
    std::string tail(process.substr(process.size() - 4));
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == ".exe") process.remove_suffix(4);
  }
  std::string name(process);
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

std::string source_display_name(const WindowTarget& target) {
  return target.title.empty() ? display_process_name(target.process) : target.title;
}

}  // namespace tandor::tray
