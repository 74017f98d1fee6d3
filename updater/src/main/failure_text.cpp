/*
 * Builds the updater's error texts by placing a readable system error beneath a message as its
 * cause. Both kinds of error code end up in the same formatting.
 */
#include "updater/src/main/failure_text.hpp"

#include <fmt/format.h>

#include "common/unicode.hpp"

namespace tandor::updater {

std::string system_error_text(const std::error_code& code) {
  std::string message = code.message();
  // "Denied \r\n" becomes "Denied"; an empty message stops the loop before back() is called.
  while (!message.empty() && (message.back() == ' ' || message.back() == '\r' || message.back() == '\n')) {
    message.pop_back();
  }
  return fmt::format("{} ({})", message, code.value());
}

std::string system_error_text(int errno_value) {
  return system_error_text(std::error_code(errno_value, std::system_category()));
}

Error failure_with_cause(std::string message, const std::error_code& code) {
  return Error(std::move(message)).caused_by(Error(system_error_text(code)));
}

Error failure_with_cause(std::string message, int errno_value) {
  return Error(std::move(message)).caused_by(Error(system_error_text(errno_value)));
}

// Keeps a file name with arbitrary bytes from putting invalid UTF-8 into a message.
std::string path_text(const std::filesystem::path& path) { return unicode::replace_invalid_utf8(path.native()); }

}  // namespace tandor::updater
