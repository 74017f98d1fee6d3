/*
 * Builds positioned parse errors and renders them, leaving the place out when line is 0, the mark
 * for none.
 */
#include "common/json/parse_error.hpp"

#include <fmt/format.h>

namespace tandor::json {

ParseError ParseError::at(std::string message, Position position) {
  return ParseError{std::move(message), position.line, position.column};
}

std::string ParseError::to_string() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

}  // namespace tandor::json
