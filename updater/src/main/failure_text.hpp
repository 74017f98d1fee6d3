#pragma once
// The parts of the updater's error texts: a system error shown with its code, paths as text.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/error.hpp"

namespace tandor::updater {

// The system's message for `code` without trailing blanks and line breaks, a blank, and the
// code in parentheses: "No such file or directory (2)".
std::string system_error_text(const std::error_code& code);
std::string system_error_text(int errno_value);

// `message` with the system error as its one cause.
Error failure_with_cause(std::string message, const std::error_code& code);
Error failure_with_cause(std::string message, int errno_value);

// A path in a message: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tandor::updater
