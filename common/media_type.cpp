/*
 * Copies the bytes before the first semicolon, dropping spaces and tabs and lowering ASCII letters
 * only.
 */
#include "common/media_type.hpp"

namespace tandor {

std::string media_type(std::string_view content_type) {
  std::string type;
  for (char c : content_type.substr(0, content_type.find(';'))) {
    if (c == ' ' || c == '\t') continue;
    type += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return type;
}

}  // namespace tandor
