#pragma once
// Results of the process layer carry the system's own error code, so that callers can show both
// the system's text and its number.

#include <cerrno>
#include <expected>
#include <system_error>

namespace tandor::process {

template <class T>
using SystemResult = std::expected<T, std::error_code>;

inline std::unexpected<std::error_code> system_failure(int errno_value) {
  return std::unexpected(std::error_code(errno_value, std::system_category()));
}

}  // namespace tandor::process
