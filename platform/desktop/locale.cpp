/*
 * Takes the variables in order of precedence and moves on when one is unset or empty.
 */
#include "platform/desktop/locale.hpp"

#include "common/environment.hpp"

namespace tandor::platform {

std::string user_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = env_text(name); value && !value->empty()) return *value;
  }
  return {};
}

}  // namespace tandor::platform
