/*
 * Looks variables up with getenv and hands text out as a copy, which later changes to the
 * environment cannot touch.
 */
#include "common/environment.hpp"

#include <cstdlib>

#include "common/unicode.hpp"

namespace tandor {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool env_is_set(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace tandor
