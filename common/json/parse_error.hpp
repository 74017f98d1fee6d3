#pragma once
// A reading failure with the place in the text where reading stopped.

#include <cstddef>
#include <expected>
#include <string>

#include "common/error.hpp"

namespace tandor::json {

// Line and column are 1-based; the column counts bytes from the start of the line. A line of 0
// means the value was not read from text (built in code), so there is no position to report.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;

  friend bool operator==(const Position&, const Position&) = default;
};

struct ParseError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  static ParseError at(std::string message, Position position);

  Position position() const { return {line, column}; }
  // `message` followed by " at line L column C", or `message` alone when there is no position.
  std::string to_string() const;
  Error to_error() const { return Error(to_string()); }

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

template <class T>
using Parsed = std::expected<T, ParseError>;

}  // namespace tandor::json
